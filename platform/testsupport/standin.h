// Test support: a temporary system directory holding a copy of the stand-in
// "wintun.dll" (TAMREL_WINTUN_DLL, set by the test target, names the built
// file) and, on request, of the stand-in programs (TAMREL_STANDIN_PROGRAMS_DIR
// names the folder they are built into) and of the stand-in "iphlpapi.dll"
// (TAMREL_IPHLPAPI_DLL), and the wintun stand-in's control interface.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/loader.h"
#include "platform/utf16.h"
#include "platform/wintun_dll/control.h"

namespace tamrel::platform::testsupport {

class TempSystemDirectory {
 public:
  // A fresh folder made the system directory; with_library puts a copy of
  // the stand-in library in it.
  explicit TempSystemDirectory(bool with_library) {
    char pattern[] = "/tmp/tamrel-system32-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path_ = made;
    if (with_library) std::filesystem::copy_file(TAMREL_WINTUN_DLL, path_ / "wintun.dll");
    if (const char* previous = getenv(kSystemDirectoryVariable)) previous_ = previous;
    setenv(kSystemDirectoryVariable, path_.c_str(), 1);
  }
  ~TempSystemDirectory() {
    if (previous_.empty()) {
      unsetenv(kSystemDirectoryVariable);
    } else {
      setenv(kSystemDirectoryVariable, previous_.c_str(), 1);
    }
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempSystemDirectory(const TempSystemDirectory&) = delete;
  TempSystemDirectory& operator=(const TempSystemDirectory&) = delete;

  const std::filesystem::path& Path() const { return path_; }

#ifdef TAMREL_STANDIN_PROGRAMS_DIR
  // Copies every stand-in program in, under its Windows name ("tasklist.exe").
  void InstallStandInPrograms() {
    for (const auto& program : std::filesystem::directory_iterator(TAMREL_STANDIN_PROGRAMS_DIR)) {
      if (program.is_regular_file()) std::filesystem::copy_file(program.path(), path_ / program.path().filename());
    }
  }
#endif

#ifdef TAMREL_IPHLPAPI_DLL
  // Copies the stand-in IP Helper library in as "iphlpapi.dll".
  void InstallIphlpapiLibrary() { std::filesystem::copy_file(TAMREL_IPHLPAPI_DLL, path_ / "iphlpapi.dll"); }
#endif

 private:
  std::filesystem::path path_;
  std::string previous_;
};

// The control of the stand-in loaded from the current system directory: the
// same loaded instance the system code uses. Null when it cannot be loaded.
inline wintun_standin::Control* StandInControl() {
  HMODULE module = LoadLibraryExW(u"wintun.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return nullptr;
  auto control = reinterpret_cast<wintun_standin::ControlFunction>(
      GetProcAddress(module, wintun_standin::kControlExportName));
  return control ? control() : nullptr;
}

}  // namespace tamrel::platform::testsupport
