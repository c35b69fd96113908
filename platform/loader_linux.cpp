#include "platform/loader.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include "platform/kernel32.h"
#include "platform/utf16.h"

namespace tamrel::platform {

namespace {

bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

}  // namespace

HMODULE LoadLibraryExW(LPCWSTR file_name, HANDLE file, DWORD flags) {
  auto name = Utf16ToUtf8(file_name);
  std::string directory = SystemDirectory();
  // A relative directory would make the load depend on the working directory.
  if (!name || !IsPlainFileName(*name) || file != nullptr || flags != LOAD_LIBRARY_SEARCH_SYSTEM32 ||
      directory.front() != '/') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The library the program already has: a second copy would keep a
  // last-error store of its own.
  if (IsKernel32Name(file_name)) return ReferenceKernel32Module();
  std::string path = directory + "/" + *name;
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // An absolute path: the dynamic loader searches nothing.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  return module;
}

FARPROC GetProcAddress(HMODULE module, const char* proc_name) {
  if (module == nullptr || proc_name == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  dlerror();
  void* address = dlsym(module, proc_name);
  if (address == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return address;
}

BOOL FreeLibrary(HMODULE module) {
  if (module == nullptr || dlclose(module) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

}  // namespace tamrel::platform
