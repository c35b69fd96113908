#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/fileapi.h"
#include "platform/kernel32.h"
#include "platform/tests/drive_root_fixture.h"
#include "platform/utf16.h"

namespace tamrel::platform {
namespace {

using testing::DriveRootTest;
using testing::ScopedHandle;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kDirectory = FILE_FLAG_BACKUP_SEMANTICS;

class HandleNames : public DriveRootTest {
 protected:
  // The final path through a buffer of exactly the size the call asks for.
  static std::string FinalPath(HANDLE handle) {
    const DWORD needed = GetFinalPathNameByHandleW(handle, nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (needed == 0) return "error " + std::to_string(GetLastError());
    std::u16string buffer(needed, u'\0');
    const DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), needed, 0);
    EXPECT_EQ(length, needed - 1) << "a path that fits gives its length without the zero";
    buffer.resize(length);
    return Utf16ToUtf8(buffer.c_str()).value();
  }
};

TEST_F(HandleNames, FinalPathFollowsTheObjectAndResolvesLinksOnTheWay) {
  ASSERT_EQ(mkdir(LinuxPath("C:\\stage").c_str(), 0755), 0);
  WriteText("C:\\stage\\setup.exe", "installer");
  ASSERT_EQ(symlink(LinuxPath("C:\\stage").c_str(), LinuxPath("C:\\alias").c_str()), 0);

  ScopedHandle directory(Open("C:\\stage", FILE_READ_ATTRIBUTES, FILE_SHARE_READ, OPEN_EXISTING, kDirectory));
  ScopedHandle file(Open("C:\\stage\\setup.exe", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN));
  ScopedHandle through_link(Open("C:\\alias\\setup.exe", GENERIC_READ, kShareAll, OPEN_EXISTING));
  ASSERT_TRUE(directory.valid() && file.valid() && through_link.valid()) << GetLastError();
  EXPECT_EQ(FinalPath(directory.get()), "\\\\?\\C:\\stage");
  EXPECT_EQ(FinalPath(file.get()), "\\\\?\\C:\\stage\\setup.exe");
  EXPECT_EQ(FinalPath(through_link.get()), "\\\\?\\C:\\stage\\setup.exe");

  // A rename of the directory above moves what the handle reports.
  ASSERT_EQ(rename(LinuxPath("C:\\stage").c_str(), LinuxPath("C:\\moved").c_str()), 0);
  EXPECT_EQ(FinalPath(file.get()), "\\\\?\\C:\\moved\\setup.exe");

  EXPECT_EQ(GetFileType(file.get()), FILE_TYPE_DISK);
  EXPECT_EQ(GetFileType(directory.get()), FILE_TYPE_DISK);
}

TEST_F(HandleNames, RefusalsGiveTheWindowsCodes) {
  WriteText("C:\\file", "x");
  ScopedHandle file(Open("C:\\file", GENERIC_READ, kShareAll, OPEN_EXISTING));
  ASSERT_TRUE(file.valid());
  char16_t small[4] = {};
  EXPECT_EQ(GetFinalPathNameByHandleW(file.get(), small, 4, 0), std::u16string(u"\\\\?\\C:\\file").size() + 1);
  EXPECT_EQ(small[0], u'\0') << "nothing is copied into a buffer that is too small";

  constexpr DWORD kVolumeNameGuid = 0x1;
  EXPECT_EQ(GetFinalPathNameByHandleW(file.get(), small, 4, kVolumeNameGuid), 0u);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);

  int not_a_handle = 0;
  EXPECT_EQ(GetFinalPathNameByHandleW(&not_a_handle, small, 4, 0), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetFileType(&not_a_handle), FILE_TYPE_UNKNOWN);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
}  // namespace tamrel::platform
