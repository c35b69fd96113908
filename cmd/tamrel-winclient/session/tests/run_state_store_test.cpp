#include "cmd/tamrel-winclient/session/run_state_store.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testsupport/scoped_environment.h"
#include "cmd/tamrel-winclient/session/executable_dir.h"
#include "cmd/tamrel-winclient/session/tests/run_state_fixture.h"

namespace tamrel::winclient {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;

class RunStateStore : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tamrel-runstate-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  void writeFile(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  fs::path root_;
};

TEST_F(RunStateStore, SavesIntoNewDirectoriesAndLoadsTheSameRecord) {
  std::string dir = (root_ / "a" / "b").string();
  WinRunState state = testsupport::runningRecord();
  ASSERT_FALSE(SaveWinRunState(dir, state));
  EXPECT_EQ(winRunStatePath(dir), dir + "/state.json");
  auto loaded = LoadWinRunState(dir);
  ASSERT_TRUE(loaded) << loaded.error().Message();
  ASSERT_TRUE(*loaded);
  EXPECT_EQ(**loaded, state);

  state.BytesIn += 1;
  state.State = "connected";
  ASSERT_FALSE(SaveWinRunState(dir, state));
  loaded = LoadWinRunState(dir);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->BytesIn, state.BytesIn);
  EXPECT_EQ((*loaded)->Transport, "");
  // Only the file itself is left; no temporary file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(RunStateStore, AMissingFileIsNoRecordAndRemovingItIsNoError) {
  std::string dir = root_.string();
  auto loaded = LoadWinRunState(dir);
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(*loaded);
  EXPECT_FALSE(RemoveWinRunState(dir));

  ASSERT_FALSE(SaveWinRunState(dir, WinRunState{}));
  EXPECT_FALSE(RemoveWinRunState(dir));
  EXPECT_FALSE(fs::exists(root_ / "state.json"));
  EXPECT_FALSE(RemoveWinRunState(dir));
}

TEST_F(RunStateStore, FailuresNameTheStepThatFailed) {
  // A file where a directory is needed, and a directory where the file is.
  writeFile(root_ / "plain", "x");
  fs::create_directories(root_ / "busy" / "state.json" / "inside");

  EXPECT_THAT(SaveWinRunState((root_ / "plain" / "dir").string(), WinRunState{}).Message(),
              StartsWith("tamrel/winclient: 创建状态目录失败: mkdir "));
  EXPECT_THAT(SaveWinRunState((root_ / "busy").string(), WinRunState{}).Message(),
              StartsWith("tamrel/winclient: 提交状态文件失败: "));
  auto unreadable = LoadWinRunState((root_ / "busy").string());
  ASSERT_FALSE(unreadable);
  EXPECT_THAT(unreadable.error().Message(), StartsWith("tamrel/winclient: 读状态文件失败: "));
  EXPECT_THAT(RemoveWinRunState((root_ / "busy").string()).Message(),
              StartsWith("tamrel/winclient: 删除状态文件失败: remove "));
}

TEST_F(RunStateStore, ACorruptOrInconsistentFileIsReportedAndLeftInPlace) {
  struct Case {
    const char* bytes;
    const char* message;
  };
  const Case cases[] = {
      {"{\"pid\": ", "tamrel/winclient: 状态文件损坏: "},
      {R"({"bytes_in": 5, "bytes_in_decimal": "05"})", "tamrel/winclient: 状态文件的遥测字段不一致"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    writeFile(root_ / "state.json", c.bytes);
    auto loaded = LoadWinRunState(root_.string());
    ASSERT_FALSE(loaded);
    EXPECT_THAT(loaded.error().Message(), StartsWith(c.message));
    EXPECT_TRUE(fs::exists(root_ / "state.json"));
  }
}

TEST(RunStatePath, KeepsTheSeparatorOfItsDirectory) {
  struct Case {
    const char* dir;
    const char* path;
  };
  const Case cases[] = {
      {"/var/lib/tamrel", "/var/lib/tamrel/state.json"},
      {"/var/lib/tamrel/", "/var/lib/tamrel/state.json"},
      {"C:\\ProgramData\\Tamrel\\winclient", "C:\\ProgramData\\Tamrel\\winclient\\state.json"},
      {"C:\\Users\\ana\\", "C:\\Users\\ana\\state.json"},
  };
  for (const Case& c : cases) EXPECT_EQ(winRunStatePath(c.dir), c.path) << c.dir;
}

TEST(RunStateDefaultDir, LocalAppDataFirstThenTheProgramsDirectory) {
  {
    base::testsupport::ScopedEnvironment localAppData("LOCALAPPDATA", "C:\\Users\\ana\\AppData\\Local");
    EXPECT_EQ(DefaultWinStateDir(), "C:\\Users\\ana\\AppData\\Local\\Tamrel\\winclient");
  }
  {
    base::testsupport::ScopedEnvironment localAppData("LOCALAPPDATA", "/home/ana/.local");
    EXPECT_EQ(DefaultWinStateDir(), "/home/ana/.local/Tamrel/winclient");
  }
  for (std::optional<std::string> unset : {std::optional<std::string>(), std::optional<std::string>("")}) {
    base::testsupport::ScopedEnvironment localAppData("LOCALAPPDATA", unset);
    auto programDir = runningExecutableDir();
    ASSERT_TRUE(programDir);
    EXPECT_EQ(*programDir, fs::read_symlink("/proc/self/exe").parent_path().string());
    EXPECT_EQ(DefaultWinStateDir(), *programDir);
  }
}

TEST(RunStateMerge, AnErrorKeepsTheOwnersRecordOrStartsAnEmptyOne) {
  base::ManualClock clock;
  clock.Advance(std::chrono::hours(1));
  WinRunState owner = testsupport::runningRecord();

  WinRunState merged = MergeWinErrorState(owner, "cleanup failed", clock);
  WinRunState expected = owner;
  expected.State = "error";
  expected.Reason = "cleanup failed";
  expected.UpdatedAt = clock.WallNow();
  EXPECT_EQ(merged, expected);

  WinRunState fresh = MergeWinErrorState(std::nullopt, "service failed", clock);
  expected = WinRunState{};
  expected.State = "error";
  expected.Reason = "service failed";
  expected.UpdatedAt = clock.WallNow();
  EXPECT_EQ(fresh, expected);
  auto document = marshalWinRunState("/x/state.json", fresh);
  ASSERT_TRUE(document);
  EXPECT_NE(document->find("\"started_at\": \"0001-01-01T00:00:00Z\""), std::string::npos);
}

}  // namespace
}  // namespace tamrel::winclient
