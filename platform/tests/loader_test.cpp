#include "platform/loader.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/kernel32.h"
#include "platform/testsupport/standin.h"

namespace tamrel::platform {
namespace {

using testsupport::TempSystemDirectory;

// Every function callers look up in the driver library.
const char* const kWintunExports[] = {
    "WintunCreateAdapter",       "WintunOpenAdapter",     "WintunCloseAdapter",
    "WintunGetAdapterLUID",      "WintunGetRunningDriverVersion",
    "WintunStartSession",        "WintunEndSession",      "WintunGetReadWaitEvent",
    "WintunReceivePacket",       "WintunReleaseReceivePacket",
    "WintunAllocateSendPacket",  "WintunSendPacket",
};

TEST(Loader, LoadsFromSystemDirectoryAndResolvesByName) {
  TempSystemDirectory system(true);
  HMODULE module = LoadLibraryExW(u"wintun.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  ASSERT_NE(module, nullptr) << GetLastError();
  for (const char* name : kWintunExports) EXPECT_NE(GetProcAddress(module, name), nullptr) << name;

  SetLastError(0);
  EXPECT_EQ(GetProcAddress(module, "WintunDeleteEverything"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(FreeLibrary(module), TRUE);
}

TEST(Loader, FreeingNothingIsAnInvalidHandle) {
  SetLastError(0);
  EXPECT_EQ(FreeLibrary(nullptr), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Loader, IgnoresCopiesOutsideTheSystemDirectory) {
  // A copy in the working directory and one beside it on the library path;
  // the system directory itself is empty.
  TempSystemDirectory elsewhere(true);
  TempSystemDirectory system(false);
  auto previous_cwd = std::filesystem::current_path();
  std::filesystem::current_path(elsewhere.Path());
  setenv("LD_LIBRARY_PATH", elsewhere.Path().c_str(), 1);

  SetLastError(0);
  EXPECT_EQ(LoadLibraryExW(u"wintun.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

  unsetenv("LD_LIBRARY_PATH");
  std::filesystem::current_path(previous_cwd);
}

TEST(Loader, RefusesWhatCouldLeaveTheSystemDirectory) {
  TempSystemDirectory system(true);
  struct Case {
    const char16_t* name;
    DWORD flags;
  } cases[] = {
      {u"../wintun.dll", LOAD_LIBRARY_SEARCH_SYSTEM32},
      {u"sub/wintun.dll", LOAD_LIBRARY_SEARCH_SYSTEM32},
      {u"..", LOAD_LIBRARY_SEARCH_SYSTEM32},
      {u"", LOAD_LIBRARY_SEARCH_SYSTEM32},
      {u"wintun.dll", 0},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryExW(c.name, nullptr, c.flags), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }

  // A relative system directory would depend on the working directory.
  setenv(kSystemDirectoryVariable, "relative/dir", 1);
  SetLastError(0);
  EXPECT_EQ(LoadLibraryExW(u"wintun.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Loader, FileThatIsNoLibraryIsABadImage) {
  TempSystemDirectory system(false);
  std::ofstream(system.Path() / "wintun.dll") << "not a library";
  SetLastError(0);
  EXPECT_EQ(LoadLibraryExW(u"wintun.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
}

TEST(Loader, SystemDirectorySetting) {
  unsetenv(kSystemDirectoryVariable);
  EXPECT_EQ(SystemDirectory(), kDefaultSystemDirectory);
  setenv(kSystemDirectoryVariable, "/opt/system32", 1);
  EXPECT_EQ(SystemDirectory(), "/opt/system32");
  unsetenv(kSystemDirectoryVariable);
}

}  // namespace
}  // namespace tamrel::platform
