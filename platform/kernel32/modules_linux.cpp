#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/kernel32.h"
#include "platform/loader.h"
#include "platform/utf16.h"

namespace tamrel::platform {

namespace {

constexpr std::u16string_view kKernel32FileName = u"kernel32.dll";

char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// A new reference to the module that holds address, found by the file the
// dynamic loader loaded it from; RTLD_NOLOAD never loads a second copy.
void* ReferenceLoadedModuleOf(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return nullptr;
  return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
}

}  // namespace

// Here rather than beside the loader, so this library can name the modules
// of the system directory too.
std::string SystemDirectory() {
  const char* configured = std::getenv(kSystemDirectoryVariable);
  return configured != nullptr && *configured != '\0' ? configured : kDefaultSystemDirectory;
}

bool IsKernel32Name(std::u16string_view name) {
  if (name.size() != kKernel32FileName.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (AsciiLower(name[i]) != kKernel32FileName[i]) return false;
  }
  return true;
}

HMODULE ReferenceKernel32Module() {
  void* module = ReferenceLoadedModuleOf(reinterpret_cast<const void*>(&ReferenceKernel32Module));
  if (module == nullptr) SetLastError(ERROR_MOD_NOT_FOUND);
  return module;
}

HMODULE GetModuleHandleW(LPCWSTR module_name) {
  // The main program is never unloaded, so its handle needs no reference.
  if (module_name == nullptr) return dlopen(nullptr, RTLD_NOW);
  void* module = nullptr;
  if (IsKernel32Name(module_name)) {
    module = ReferenceKernel32Module();
  } else if (auto name = Utf16ToUtf8(module_name); name && name->find_first_of("/\\") == std::string::npos) {
    module = dlopen((SystemDirectory() + "/" + *name).c_str(), RTLD_NOW | RTLD_NOLOAD);
  }
  if (module == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // GetModuleHandleW takes no reference: the one RTLD_NOLOAD added goes back
  // at once, and the handle stays valid as long as the library stays loaded.
  dlclose(module);
  return module;
}

DWORD GetCurrentThreadId() { return static_cast<DWORD>(gettid()); }

}  // namespace tamrel::platform
