#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "platform/kernel32.h"
#include "platform/loader.h"
#include "platform/testsupport/standin.h"
#include "platform/winbase.h"
#include "platform/winuser.h"

namespace tamrel::platform {
namespace {

using testsupport::TempSystemDirectory;

// The C names a window program binds from "kernel32.dll".
const char* const kKernel32Exports[] = {
    "GetModuleHandleW", "GetCurrentThreadId", "GlobalAlloc",  "GlobalLock",   "GlobalUnlock",
    "GlobalFree",       "GlobalSize",         "GetLastError", "SetLastError",
};

template <typename Fn>
Fn* Bound(HMODULE module, const char* name) {
  return reinterpret_cast<Fn*>(GetProcAddress(module, name));
}

// A system directory whose own "kernel32.dll" is no library at all: loading
// that file would fail, so a module that loads came from elsewhere.
class Kernel32Binding : public ::testing::Test {
 protected:
  Kernel32Binding() { std::ofstream(system_.Path() / "kernel32.dll") << "not a library"; }
  TempSystemDirectory system_{false};
};

TEST_F(Kernel32Binding, AnyLetterCaseIsTheLibraryAlreadyLoaded) {
  HMODULE own = GetModuleHandleW(u"kernel32.dll");
  ASSERT_NE(own, nullptr) << GetLastError();
  for (const char16_t* name : {u"kernel32.dll", u"KERNEL32.DLL", u"Kernel32.Dll"}) {
    HMODULE module = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    ASSERT_NE(module, nullptr) << GetLastError();
    EXPECT_EQ(module, own);
    EXPECT_EQ(GetModuleHandleW(name), own);
    EXPECT_TRUE(FreeLibrary(module));
  }
  // Other names are not taken for it.
  for (const char16_t* name : {u"kernel32.dl", u"kernel32", u"xkernel32.dll"}) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  }
}

TEST_F(Kernel32Binding, BoundCallsShareTheLastErrorStore) {
  HMODULE module = LoadLibraryExW(u"kernel32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  ASSERT_NE(module, nullptr) << GetLastError();
  for (const char* name : kKernel32Exports) EXPECT_NE(GetProcAddress(module, name), nullptr) << name;

  auto* setLastError = Bound<decltype(win32::SetLastError)>(module, "SetLastError");
  auto* getLastError = Bound<decltype(win32::GetLastError)>(module, "GetLastError");
  setLastError(ERROR_CLIPBOARD_NOT_OPEN);
  EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);
  SetLastError(ERROR_INVALID_MENU_HANDLE);
  EXPECT_EQ(getLastError(), ERROR_INVALID_MENU_HANDLE);

  auto* globalAlloc = Bound<decltype(win32::GlobalAlloc)>(module, "GlobalAlloc");
  HGLOBAL block = globalAlloc(GMEM_MOVEABLE, 8);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(GlobalSize(block), 8u);  // the same heap as the C++ calls
  EXPECT_EQ(GlobalFree(block), nullptr);

  auto* threadId = Bound<decltype(win32::GetCurrentThreadId)>(module, "GetCurrentThreadId");
  EXPECT_EQ(threadId(), static_cast<DWORD>(gettid()));
  DWORD other = 0;
  DWORD otherGettid = 0;
  std::jthread([&] {
    other = threadId();
    otherGettid = static_cast<DWORD>(gettid());
  }).join();
  EXPECT_EQ(other, otherGettid);
  EXPECT_NE(other, threadId());
  EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(Kernel32Binding, EveryLoadIsFreedOnceAndTheLibraryStays) {
  constexpr int kLoads = 5;
  HMODULE modules[kLoads];
  for (auto& module : modules) {
    module = LoadLibraryExW(u"KERNEL32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    ASSERT_NE(module, nullptr) << GetLastError();
  }
  for (HMODULE module : modules) EXPECT_TRUE(FreeLibrary(module));
  // The program's own reference holds it: still loaded, still answering.
  HMODULE own = GetModuleHandleW(u"kernel32.dll");
  ASSERT_EQ(own, modules[0]);
  auto* getLastError = Bound<decltype(win32::GetLastError)>(own, "GetLastError");
  ASSERT_NE(getLastError, nullptr);
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(getLastError(), ERROR_ACCESS_DENIED);
}

TEST(ModuleHandle, ProgramLoadedLibrariesAndUnknownNames) {
  TempSystemDirectory system(true);
  HMODULE program = GetModuleHandleW(nullptr);
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(GetModuleHandleW(nullptr), program);
  // Through it, the names of the libraries the program was linked with.
  EXPECT_NE(GetProcAddress(program, "GlobalAlloc"), nullptr);

  struct Case {
    const char16_t* name;
  } unknown[] = {{u"nothere.dll"}, {u"wintun.dll"} /* in the directory, not loaded yet */, {u"../wintun.dll"}};
  for (const auto& c : unknown) {
    SetLastError(0);
    EXPECT_EQ(GetModuleHandleW(c.name), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  }

  HMODULE wintun = LoadLibraryExW(u"wintun.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  ASSERT_NE(wintun, nullptr) << GetLastError();
  EXPECT_EQ(GetModuleHandleW(u"wintun.dll"), wintun);
  EXPECT_TRUE(FreeLibrary(wintun));
}

TEST(GlobalMemory, MoveableBlockCountsLocks) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 16);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(GlobalSize(block), 16u);
  auto* first = static_cast<unsigned char*>(GlobalLock(block));
  ASSERT_NE(first, nullptr);
  EXPECT_NE(static_cast<void*>(first), block);  // a handle, not the address
  for (int i = 0; i < 16; ++i) EXPECT_EQ(first[i], 0) << i;
  EXPECT_EQ(GlobalLock(block), first);
  EXPECT_EQ(GlobalFlags(block), 2u);

  struct Step {
    BOOL result;
    DWORD error;
  } unlocks[] = {
      {TRUE, ERROR_INVALID_DATA},  // one lock left; the last error is untouched
      {FALSE, ERROR_SUCCESS},      // the last lock ended
      {FALSE, ERROR_NOT_LOCKED},   // nothing to end
  };
  for (const auto& step : unlocks) {
    SetLastError(ERROR_INVALID_DATA);
    EXPECT_EQ(GlobalUnlock(block), step.result);
    EXPECT_EQ(GetLastError(), step.error);
  }
  EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(GlobalMemory, FixedBlockIsItsOwnAddress) {
  HGLOBAL block = GlobalAlloc(GMEM_FIXED, 4);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(GlobalLock(block), block);
  EXPECT_EQ(GlobalFlags(block), 0u);
  EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(GlobalMemory, FreedAndForeignHandlesFailCleanly) {
  HGLOBAL freed = GlobalAlloc(GMEM_MOVEABLE, 4);
  ASSERT_EQ(GlobalFree(freed), nullptr);
  HGLOBAL next = GlobalAlloc(GMEM_MOVEABLE, 4);
  EXPECT_NE(next, freed);  // never handed out again
  int local = 0;
  for (HGLOBAL stale : {freed, static_cast<HGLOBAL>(&local)}) {
    SetLastError(0);
    EXPECT_EQ(GlobalLock(stale), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_EQ(GlobalSize(stale), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(GlobalUnlock(stale));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_EQ(GlobalFree(stale), stale);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(GlobalFlags(stale), GMEM_INVALID_HANDLE);
  }
  EXPECT_EQ(GlobalFree(next), nullptr);

  SetLastError(0);
  EXPECT_EQ(GlobalAlloc(0x8000, 4), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace tamrel::platform
