/*
 * Checks creating directories, drive types and the local application data folder through the
 * Windows-style calls, and confirms the effects on the Linux side. Directories are made under the
 * fixture's temporary drive root, then examined by mode, by stored security descriptor and by what
 * another uid can do in a forked child. The last test needs no drive root: it changes an
 * environment variable, which its own fixture saves and puts back.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/drive_paths.h"
#include "platform/file_security.h"
#include "platform/fileapi.h"
#include "platform/kernel32.h"
#include "platform/security_descriptor.h"
#include "platform/tests/drive_root_fixture.h"

namespace tamrel::platform {
namespace {

using testing::DriveRootTest;
using testing::kNobody;
using testing::RunAsUser;
using testing::Wide;

class Directories : public DriveRootTest {
 protected:
  // Reads back the descriptor stored with a directory, through a descriptor on the directory
  // itself; O_NOFOLLOW makes a symbolic link at that name fail. The result is empty when the open,
  // the fstat or the read fails, and fd is closed on both paths after a successful open.
  std::optional<SecurityDescriptor> KeptSecurity(std::string_view windows) const {
    int fd = open(LinuxPath(windows).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<SecurityDescriptor> descriptor;
    if (fstat(fd, &st) == 0) {
      if (auto read = ReadFileSecurity(fd, st)) descriptor = *read;
    }
    close(fd);
    return descriptor;
  }

  // Gives the permission bits plus setuid, setgid and sticky, without the file type. If lstat
  // fails, the test is marked failed and the zeroed struct gives mode 0.
  mode_t ModeOf(std::string_view windows) const {
    struct stat st {};
    EXPECT_EQ(lstat(LinuxPath(windows).c_str(), &st), 0) << windows;
    return st.st_mode & 07777;
  }
};

TEST_F(Directories, FailuresGiveTheCodesWindowsGives) {
  ASSERT_EQ(mkdir(LinuxPath("C:\\taken").c_str(), 0755), 0);
  WriteText("C:\\plain", "a file");
  struct Case {
    const char16_t* path;
    DWORD code;
  };
  const Case cases[] = {
      {u"C:\\taken", ERROR_ALREADY_EXISTS},
      {u"C:\\plain", ERROR_ALREADY_EXISTS},
      {u"C:\\missing\\child", ERROR_PATH_NOT_FOUND},
      {u"C:\\plain\\child", ERROR_PATH_NOT_FOUND},
      {u"C:\\bad|name", ERROR_INVALID_NAME},
      {u"relative\\dir", ERROR_INVALID_NAME},
      {nullptr, ERROR_INVALID_NAME},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Neighbouring cases expect the same code, so a value left by the previous case could
    // otherwise pass for this one's.
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(CreateDirectoryW(cases[i].path, nullptr)) << "case " << i;
    EXPECT_EQ(GetLastError(), cases[i].code) << "case " << i;
  }
  // The refused call must not have touched the directory that was already there.
  EXPECT_EQ(ModeOf("C:\\taken"), 0755u);
}

TEST_F(Directories, AnotherUidIsDeniedANewEntryInAFolderItCannotWrite) {
  TAMREL_REQUIRE_ROOT();
  // The fixture makes drive C's folder with mode 0755 as root, so nobody may enter it but not add
  // a name to it.
  int failed = RunAsUser(kNobody, [] {
    if (CreateDirectoryW(u"C:\\planted", nullptr) || GetLastError() != ERROR_ACCESS_DENIED) return 1;
    return 0;
  });
  EXPECT_EQ(failed, 0);
  EXPECT_FALSE(std::filesystem::exists(LinuxPath("C:\\planted")));
}

TEST_F(Directories, TheDescriptorIsKeptAndDecidesWhoGetsIn) {
  TAMREL_REQUIRE_ROOT();
  struct Case {
    const char* name;
    const char* sddl;
    bool othersListIt;
  };
  // The first DACL grants nothing beyond SY and BA, so the mode bits for others are 0. The second
  // adds an entry for BU, which must appear as read and search for others, 05.
  const Case cases[] = {
      {"C:\\private", "O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", false},
      {"C:\\shared", "O:SYD:P(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)", true},
  };
  // The process's own umask must not widen or narrow what the DACL gives.
  const mode_t previous = umask(0);
  for (const auto& c : cases) {
    std::optional<SecurityDescriptor> wanted = ParseSddl(c.sddl);
    ASSERT_TRUE(wanted) << c.sddl;
    std::vector<BYTE> bytes = SelfRelativeBytes(*wanted);
    // The attributes hold a bare pointer into bytes, so the vector must outlive the create call.
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), bytes.data(), FALSE};
    ASSERT_TRUE(CreateDirectoryW(Wide(c.name).c_str(), &attributes)) << c.name << " " << GetLastError();
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

    std::optional<SecurityDescriptor> kept = KeptSecurity(c.name);
    ASSERT_TRUE(kept) << c.name;
    EXPECT_TRUE(kept->daclProtected) << c.name;
    EXPECT_EQ(kept->dacl, wanted->dacl) << c.name;
    EXPECT_EQ(ModeOf(c.name) & 07, c.othersListIt ? 05u : 0u) << c.name;

    const std::string path = LinuxPath(c.name);
    // Opening a directory for reading needs read permission, so 1 means it can be listed and 0
    // means it cannot. A child that could not change user gives 100, which matches neither
    // expected value.
    int listed = RunAsUser(kNobody, [&] {
      int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY);
      if (fd < 0) return 0;
      close(fd);
      return 1;
    });
    EXPECT_EQ(listed, c.othersListIt ? 1 : 0) << c.name;
  }
  umask(previous);
}

TEST_F(Directories, WithoutADescriptorTheDefaultModeApplies) {
  // A fixed umask makes the expected mode independent of the caller's: 0777 without 022 is 0755.
  const mode_t previous = umask(022);
  ASSERT_TRUE(CreateDirectoryW(u"C:\\plain dir", nullptr)) << GetLastError();
  umask(previous);
  EXPECT_EQ(ModeOf("C:\\plain dir"), 0755u);
}

TEST_F(Directories, AnUnreadableDescriptorLeavesNoDirectory) {
  const BYTE garbage[64] = {0xff, 0x01, 0x02};
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), const_cast<BYTE*>(garbage), FALSE};
  EXPECT_FALSE(CreateDirectoryW(u"C:\\refused", &attributes));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_SECURITY_DESCR);
  // The refusal must leave nothing behind, not even a directory with default permissions.
  EXPECT_FALSE(std::filesystem::exists(LinuxPath("C:\\refused")));
}

TEST_F(Directories, DriveTypeIsFixedOnlyForTheRootOfAPresentDrive) {
  // The fixture makes only drive C. This adds a folder for D and, below, a plain file where E's
  // folder would be; Q gets nothing.
  ASSERT_EQ(mkdir((root_ + "/d").c_str(), 0755), 0);
  std::ofstream(root_ + "/e") << "not a folder";
  struct Case {
    const char16_t* root;
    UINT type;
  };
  const Case cases[] = {
      {u"C:\\", DRIVE_FIXED},
      {u"c:/", DRIVE_FIXED},
      {u"D:\\", DRIVE_FIXED},
      {u"E:\\", DRIVE_NO_ROOT_DIR},  // the drive's name is a file
      {u"Q:\\", DRIVE_NO_ROOT_DIR},  // no folder for the drive
      {u"C:", DRIVE_NO_ROOT_DIR},
      {u"C:\\Windows\\", DRIVE_NO_ROOT_DIR},
      {u"\\\\server\\share\\", DRIVE_NO_ROOT_DIR},
      {u"", DRIVE_NO_ROOT_DIR},
      {nullptr, DRIVE_NO_ROOT_DIR},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(GetDriveTypeW(cases[i].root), cases[i].type) << "case " << i;
}

// The profile's value, restored after each case.
class LocalAppData : public ::testing::Test {
 protected:
  void SetUp() override {
    // The string is copied because a later setenv or unsetenv may invalidate the pointer from
    // getenv.
    if (const char* value = std::getenv("LOCALAPPDATA")) saved_ = value;
  }
  void TearDown() override {
    // An empty optional means the variable was unset, which differs from being set to an empty
    // string, so each state is restored in its own way.
    if (saved_) {
      setenv("LOCALAPPDATA", saved_->c_str(), 1);
    } else {
      unsetenv("LOCALAPPDATA");
    }
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(LocalAppData, TheFolderIsTheProfilesValueAndMissingWhenUnset) {
  struct Case {
    const char* value;  // null: unset
    std::optional<std::u16string> folder;
  };
  // The second value is UTF-8: its two bytes C3 A9 must become the single UTF-16 unit 00E9. An
  // empty value counts as no folder, like an unset one.
  const Case cases[] = {
      {"C:\\Users\\ana\\AppData\\Local", u"C:\\Users\\ana\\AppData\\Local"},
      {"D:\\Profiles\\b\xc3\xa9", u"D:\\Profiles\\b\u00e9"},
      {"", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    if (c.value) {
      setenv("LOCALAPPDATA", c.value, 1);
    } else {
      unsetenv("LOCALAPPDATA");
    }
    EXPECT_EQ(LocalAppDataFolderPath(), c.folder) << (c.value ? c.value : "unset");
  }
}

}  // namespace
}  // namespace tamrel::platform
