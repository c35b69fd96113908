/*
 * Checks the translation between Windows drive paths and Linux paths, in both directions, with the
 * drive root taken from an environment variable. A path that has no counterpart gives an empty
 * optional. The fixture sets the variable for its tests, while the last test unsets it to check
 * the default root.
 */
#include "platform/drive_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tamrel::platform {
namespace {

class DrivePaths : public ::testing::Test {
 protected:
  // The root ends in a slash on purpose: the expected paths have a single slash before the drive
  // letter.
  void SetUp() override { ASSERT_EQ(setenv(kDriveRootVariable, "/srv/drives/", 1), 0); }
  void TearDown() override { unsetenv(kDriveRootVariable); }
};

TEST_F(DrivePaths, WindowsPathsLandUnderTheirDrive) {
  // The drive letter is lowered, either separator is accepted and a trailing one is dropped. In
  // the fifth row the "." and the empty part vanish, which leaves a/b under drive c.
  struct Case {
    std::u16string_view windows;
    std::string_view linux_path;
  } cases[] = {
      {u"C:\\ProgramData\\Tamrel\\winclient", "/srv/drives/c/ProgramData/Tamrel/winclient"},
      {u"c:/ProgramData/Tamrel/", "/srv/drives/c/ProgramData/Tamrel"},
      {u"\\\\?\\D:\\state.json", "/srv/drives/d/state.json"},
      {u"C:\\", "/srv/drives/c"},
      {u"C:\\a\\.\\\\b", "/srv/drives/c/a/b"},
      // ".." stops at the drive's root, as on Windows, so no path leaves it.
      {u"C:\\a\\..\\..\\..\\etc\\passwd", "/srv/drives/c/etc/passwd"},
      {u"C:\\Users\\\u00e9l\u00e8ve", "/srv/drives/c/Users/\xc3\xa9l\xc3\xa8ve"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LinuxPathOf(c.windows), std::string(c.linux_path)) << std::string(c.linux_path);
  }
}

TEST_F(DrivePaths, RefusesWhatIsNotAnAbsoluteDrivePath) {
  std::u16string_view cases[] = {
      u"",
      u"winclient\\state.json",         // relative
      u"\\ProgramData\\x",              // rooted, but on no drive
      u"C:state.json",                  // relative to drive C's current folder
      u"\\\\server\\share\\x",          // a network share
      u"1:\\x",
      u"C:\\state.json:hidden",         // an alternate data stream
      u"C:\\a*b",
      u"C:\\a\x01" u"b",
      u"C:\\\xd800",                    // an unpaired surrogate
  };
  for (std::u16string_view path : cases) {
    // Narrowing the path to char is for the failure message alone; the check has already used the
    // full UTF-16 text.
    EXPECT_EQ(LinuxPathOf(path), std::nullopt) << std::string(path.begin(), path.end());
  }
}

TEST_F(DrivePaths, LinuxPathsUnderTheRootGoBackToDriveForm) {
  // A drive folder is one lowercase letter directly under the root, so "cd" and "C" are refused,
  // and so is the root itself. The drive's own folder becomes "C:\" with its backslash, since "C:"
  // alone is not a root.
  struct Case {
    std::string_view linux_path;
    std::optional<std::u16string> windows;
  } cases[] = {
      {"/srv/drives/c/ProgramData/Tamrel", u"C:\\ProgramData\\Tamrel"},
      {"/srv/drives/c", u"C:\\"},
      {"/srv/drives/c/", u"C:\\"},
      {"/srv/drives/d/a//b", u"D:\\a\\b"},
      {"/srv/drives/c/Users/\xc3\xa9l\xc3\xa8ve", u"C:\\Users\\\u00e9l\u00e8ve"},
      {"/srv/drives/cd/x", std::nullopt},
      {"/srv/drives/C/x", std::nullopt},
      {"/srv/other/c/x", std::nullopt},
      {"/srv/drives", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(WindowsPathOf(c.linux_path), c.windows) << c.linux_path;
  EXPECT_EQ(FinalPathOf("/srv/drives/c/ProgramData/Tamrel/winclient/state.json"),
            u"\\\\?\\C:\\ProgramData\\Tamrel\\winclient\\state.json");
  EXPECT_EQ(FinalPathOf("/elsewhere/state.json"), std::nullopt);
}

TEST_F(DrivePaths, KnownFoldersAreDrivePathsUnderTheRoot) {
  struct Case {
    KnownFolder folder;
    std::u16string_view windows;
    std::string_view linux_path;
  } cases[] = {
      {KnownFolder::kProgramData, u"C:\\ProgramData", "/srv/drives/c/ProgramData"},
      {KnownFolder::kProgramFiles, u"C:\\Program Files", "/srv/drives/c/Program Files"},
      {KnownFolder::kSystem, u"C:\\Windows\\System32", "/srv/drives/c/Windows/System32"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KnownFolderPath(c.folder), c.windows);
    EXPECT_EQ(LinuxPathOf(KnownFolderPath(c.folder)), std::string(c.linux_path));
  }
}

// A plain TEST, so the fixture does not set the variable. It is still unset here, because the
// environment of the test run could supply it.
TEST(DrivePathsDefault, RootIsTheFileSystemRoot) {
  unsetenv(kDriveRootVariable);
  EXPECT_EQ(LinuxPathOf(u"C:\\ProgramData"), "/c/ProgramData");
  EXPECT_EQ(WindowsPathOf("/c/ProgramData"), u"C:\\ProgramData");
}

}  // namespace
}  // namespace tamrel::platform
