#include "platform/shell32.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/kernel32.h"
#include "platform/sysinfoapi.h"
#include "platform/testsupport/recording_launcher.h"

namespace tamrel::platform {
namespace {

SHELLEXECUTEINFOW RunAs(const char16_t* file, ULONG mask) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = mask;
  info.lpVerb = u"runas";
  info.lpFile = file;
  info.lpDirectory = u"C:\\Windows\\System32";
  info.nShow = SW_SHOWNORMAL;
  return info;
}

TEST(ShellExecute, TheLauncherSeesTheRequestAndDecidesItsOutcome) {
  constexpr ULONG kWaitForProcess = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
  struct Case {
    const char* name;
    DWORD answer;
    bool with_process;
    ULONG mask;
    BOOL result;
    DWORD last_error;
    bool gets_process;
  } cases[] = {
      {"started", ERROR_SUCCESS, true, kWaitForProcess, TRUE, ERROR_SUCCESS, true},
      {"started, no handle asked for", ERROR_SUCCESS, true, SEE_MASK_NOASYNC, TRUE, ERROR_SUCCESS, false},
      {"started without a process", ERROR_SUCCESS, false, kWaitForProcess, TRUE, ERROR_SUCCESS, false},
      {"prompt cancelled", ERROR_CANCELLED, true, kWaitForProcess, FALSE, ERROR_CANCELLED, false},
      {"refused", ERROR_ACCESS_DENIED, false, kWaitForProcess, FALSE, ERROR_ACCESS_DENIED, false},
  };
  for (const Case& c : cases) {
    testsupport::RecordingLauncher launcher;
    launcher.AnswerWith(c.answer, c.with_process);
    SHELLEXECUTEINFOW info = RunAs(u"C:\\stage\\setup.exe", c.mask);
    EXPECT_EQ(ShellExecuteExW(&info), c.result) << c.name;
    EXPECT_EQ(GetLastError(), c.last_error) << c.name;
    EXPECT_EQ(info.hProcess != nullptr, c.gets_process) << c.name;
    if (info.hProcess != nullptr) {
      EXPECT_TRUE(CloseHandle(info.hProcess)) << c.name;
    }

    const auto requests = launcher.Requests();
    ASSERT_EQ(requests.size(), 1u) << c.name;
    EXPECT_EQ(requests[0].verb, u"runas");
    EXPECT_EQ(requests[0].file, u"C:\\stage\\setup.exe");
    EXPECT_EQ(requests[0].directory, u"C:\\Windows\\System32");
    EXPECT_EQ(requests[0].parameters, u"");
    EXPECT_EQ(requests[0].show, SW_SHOWNORMAL);
    EXPECT_EQ(requests[0].wantsProcess, (c.mask & SEE_MASK_NOCLOSEPROCESS) != 0) << c.name;
    EXPECT_TRUE(requests[0].synchronous);
  }
}

TEST(ShellExecute, WithoutALauncherOrAValidRecordNothingStarts) {
  SHELLEXECUTEINFOW info = RunAs(u"C:\\setup.exe", SEE_MASK_NOCLOSEPROCESS);
  EXPECT_FALSE(ShellExecuteExW(&info));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);

  testsupport::RecordingLauncher launcher;
  SHELLEXECUTEINFOW wrong_size = RunAs(u"C:\\setup.exe", SEE_MASK_NOCLOSEPROCESS);
  wrong_size.cbSize = sizeof(wrong_size) - 1;
  EXPECT_FALSE(ShellExecuteExW(&wrong_size));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(ShellExecuteExW(nullptr));
  EXPECT_TRUE(launcher.Requests().empty());
}

TEST(SystemFolders, ProgramFilesAndTheSystemDirectoryInDriveForm) {
  char16_t path[MAX_PATH] = {};
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
  EXPECT_EQ(std::u16string(path), u"C:\\Program Files");
  constexpr int kCsidlWindows = 0x0024;
  EXPECT_EQ(SHGetFolderPathW(nullptr, kCsidlWindows, nullptr, SHGFP_TYPE_CURRENT, path), E_INVALIDARG);

  const std::u16string system = u"C:\\Windows\\System32";
  char16_t small[4] = {};
  EXPECT_EQ(GetSystemDirectoryW(small, 4), system.size() + 1);
  EXPECT_EQ(GetSystemDirectoryW(path, MAX_PATH), system.size());
  EXPECT_EQ(std::u16string(path), system);
}

}  // namespace
}  // namespace tamrel::platform
