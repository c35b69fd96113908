/*
 * Tests how a state file is replaced in two steps: the text is first written to a new temporary
 * file beside the target, which is then committed under the target's name. The source of the
 * temporary name's suffix is passed in, so the tests can force a clash with an existing entry. A
 * victim file outside the state directory shows whether a link was followed, because its text must
 * never change.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/account/state_file.h"
#include "cmd/tamrel-winclient/account/tests/privacy_test_support.h"

namespace tamrel::winclient {
namespace {

class StateFileTest : public testing::stateDirFixture {
 protected:
  void SetUp() override {
    stateDirFixture::SetUp();
    std::filesystem::create_directories(dir_);
    victim_ = root_ + "/victim";
    std::ofstream(victim_) << "victim";
  }
  std::string victim_;
};

TEST_F(StateFileTest, LinkPlantedAtTheTemporaryNameIsNeitherFollowedNorReplaced) {
  const std::string target = path("record.json");
  ASSERT_EQ(::symlink(victim_.c_str(), (target + ".tmp-planted").c_str()), 0);
  int calls = 0;
  // The first suffix hits the link and must be given up; the second gives record.json.tmp-fresh,
  // which is free.
  auto temporary = writeStateTemporary(target, "{}", [&] { return ++calls == 1 ? "planted" : "fresh"; });
  ASSERT_TRUE(temporary) << temporary.error().Message();
  EXPECT_EQ(*temporary, target + ".tmp-fresh");
  ASSERT_TRUE(commitStateTemporary(*temporary, target).ok());

  EXPECT_EQ(readText(victim_), "victim");
  EXPECT_TRUE(std::filesystem::is_symlink(target + ".tmp-planted"));
  EXPECT_EQ(readText(target), "{}");
  struct stat info {};
  // lstat looks at the entry itself. stat would follow a link and report a regular file even if
  // the target had become one.
  ASSERT_EQ(::lstat(target.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(StateFileTest, EveryNameTakenGivesUpWithoutWriting) {
  const std::string target = path("record.json");
  ASSERT_EQ(::symlink(victim_.c_str(), (target + ".tmp-taken").c_str()), 0);
  int calls = 0;
  auto temporary = writeStateTemporary(target, "{}", [&] {
    ++calls;
    return "taken";
  });
  ASSERT_FALSE(temporary);
  // A name source that keeps repeating itself must not loop forever: the tries are limited, and
  // the error of the failed open is returned.
  EXPECT_EQ(calls, stateTemporaryAttempts);
  EXPECT_EQ(temporary.error().Message(), "open " + target + ".tmp-taken: File exists");
  EXPECT_EQ(readText(victim_), "victim");
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(StateFileTest, RandomNamesDiffer) { EXPECT_NE(randomTemporaryToken(), randomTemporaryToken()); }

TEST_F(StateFileTest, DirectoryIsCreatedWithParentsAndAFileInTheWayIsReported) {
  const std::string nested = root_ + "/a/b/c";
  ASSERT_TRUE(createStateDirectory(nested).ok());
  struct stat info {};
  ASSERT_EQ(::stat(nested.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // The message names the part of the path that is in the way, not the full directory that was
  // asked for.
  EXPECT_EQ(createStateDirectory(victim_ + "/state").Message(), "mkdir " + victim_ + ": Not a directory");
}

}  // namespace
}  // namespace tamrel::winclient
