/*
 * Checks how Windows paths are cleaned and which paths count as lying in the shared state
 * directory. Most tests judge the text alone, with ProgramData set to a chosen value; the last one
 * builds directories on disk, so that another name for the same directory is found too.
 */
#include "cmd/tamrel-winclient/service/shared_state_path.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "base/testsupport/scoped_environment.h"
#include "cmd/tamrel-winclient/service/tests/shared_dir_fixture.h"

namespace tamrel::winclient {
namespace {

using base::testsupport::ScopedEnvironment;
using testing::SharedDirTest;

// At a drive root a surplus ".." is dropped, but a relative path keeps it: in "a\..\..\b" the
// first ".." cancels "a" and the second stays, giving "..\b".
TEST(CleanWindowsPath, ResolvesSeparatorsDotsAndTrailingSlashes) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"C:\\ProgramData\\Tamrel\\winclient\\", "C:\\ProgramData\\Tamrel\\winclient"},
      {"C:/ProgramData//Tamrel/./winclient", "C:\\ProgramData\\Tamrel\\winclient"},
      {"C:\\ProgramData\\Other\\..\\Tamrel\\winclient", "C:\\ProgramData\\Tamrel\\winclient"},
      {"C:\\..\\..\\x", "C:\\x"},
      {"C:\\", "C:\\"},
      {"a\\..\\..\\b", "..\\b"},
      {"", "."},
      {"\\\\?\\C:\\a\\.\\b\\", "\\\\?\\C:\\a\\b"},
      {"//?/C:/a", "\\\\?\\C:\\a"},
  };
  for (const Case& c : cases) EXPECT_EQ(cleanWindowsPath(c.in), c.out) << c.in;
}

TEST(SharedWinStatePath, JudgesTheDirectoryTextWithoutRegardToCase) {
  // Paths under C:\ProgramData count as shared although the variable names D:\Data, so both places
  // must be accepted.
  ScopedEnvironment programData("ProgramData", "D:\\Data");
  struct Case {
    std::string_view path;
    bool shared;
  } cases[] = {
      {"C:\\ProgramData\\Tamrel\\winclient\\state.json", true},
      {"c:\\programdata\\tamrel\\WINCLIENT\\\\state.json", true},
      {"C:/ProgramData/Tamrel/winclient/lifecycle.lock", true},
      {"C:\\ProgramData\\Tamrel\\x\\..\\winclient\\state.json", true},
      {"D:\\data\\TAMREL\\winclient\\state.json", true},
      {"C:\\ProgramData\\Tamrel\\winclient\\sub\\state.json", false},
      {"C:\\ProgramData\\Tamrel\\state.json", false},
      {"C:\\ProgramData\\Tamrel\\winclientx\\state.json", false},
      {"C:\\Users\\me\\AppData\\Local\\Tamrel\\winclient\\state.json", false},
      {"/var/lib/tamrel/state.json", false},
      {"state.json", false},
  };
  for (const Case& c : cases) EXPECT_EQ(sharedWinStatePath(c.path), c.shared) << c.path;
}

// Simple case folding: É and é, and the long s with S.
TEST(SharedWinStatePath, FoldsUnicodeLetters) {
  ScopedEnvironment programData("ProgramData", "C:\\Données\\ſtore");
  EXPECT_TRUE(sharedWinStatePath("C:\\DONNÉES\\Store\\tamrel\\winclient\\state.json"));
  // Folding changes case but keeps accents, so a plain E does not match É.
  EXPECT_FALSE(sharedWinStatePath("C:\\DONNEES\\Store\\tamrel\\winclient\\state.json"));
}

// The file state.json is made in none of these rows, so the answer rests on its directory. The
// text of C:\elsewhere does not match; only following the symlink gives true. A directory that
// does not exist gives false.
TEST_F(SharedDirTest, AnotherNameForTheSharedDirectoryIsShared) {
  ASSERT_EQ(symlink(LinuxPath(testing::kStateDir).c_str(), LinuxPath("C:\\elsewhere").c_str()), 0);
  ASSERT_EQ(mkdir(LinuxPath("C:\\plain").c_str(), 0755), 0);
  struct Case {
    std::string_view path;
    bool shared;
  } cases[] = {
      {"C:\\elsewhere\\state.json", true},
      {"\\\\?\\C:\\ProgramData\\Tamrel\\winclient\\state.json", true},
      {"C:\\plain\\state.json", false},
      {"C:\\missing\\state.json", false},
  };
  for (const Case& c : cases) EXPECT_EQ(sharedWinStatePath(c.path), c.shared) << c.path;
}

}  // namespace
}  // namespace tamrel::winclient
