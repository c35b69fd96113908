// The lifecycle lock between two processes: a forked child holds it while the
// parent waits for it.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/testsupport/scoped_environment.h"
#include "cmd/tamrel-winclient/winnet/state_dir_lock.h"
#include "platform/drive_paths.h"

namespace tamrel::winclient {
namespace {

constexpr const char* kStateDir = "C:\\Users\\ana\\AppData\\Local\\Tamrel\\winclient";

// One try, no waiting.
const stateDirLockTimings kOnce{.retryWindow = {}, .retryInterval = {}, .afterRefusal = {}};

class StateDirLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tamrel-lockdrive-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    std::filesystem::create_directories(root_ / "c");
    drive_.emplace(platform::kDriveRootVariable, root_.string());
  }
  void TearDown() override {
    drive_.reset();
    std::filesystem::remove_all(root_);
  }

  std::filesystem::path LinuxStateDir() const { return root_ / "c/Users/ana/AppData/Local/Tamrel/winclient"; }

  std::filesystem::path root_;
  std::optional<base::testsupport::ScopedEnvironment> drive_;
};

// A child process that takes the lock, says so, and lets it go when told:
// by unlocking, or by exiting with the lock held.
class LockHolder {
 public:
  enum class Ending { kUnlocks, kExits };

  explicit LockHolder(std::string_view dir, Ending ending = Ending::kUnlocks) {
    if (pipe(taken_) != 0 || pipe(release_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(taken_[0]);
      close(release_[1]);
      auto unlock = lockWinStateDir(dir, kOnce);
      char result = unlock ? 'L' : 'E';
      if (write(taken_[1], &result, 1) != 1) _exit(2);
      char go = 0;
      if (read(release_[0], &go, 1) != 1) _exit(3);
      if (unlock && ending == Ending::kUnlocks) (*unlock)();
      _exit(0);
    }
    close(taken_[1]);
    close(release_[0]);
    char result = 0;
    holding_ = read(taken_[0], &result, 1) == 1 && result == 'L';
  }
  ~LockHolder() {
    Release();
    close(taken_[0]);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  bool holding() const { return holding_; }
  // Tells the child to unlock; safe to call more than once.
  void Release() {
    if (release_[1] < 0) return;
    char go = 'U';
    if (write(release_[1], &go, 1) != 1) ADD_FAILURE() << "the lock holder is gone";
    close(release_[1]);
    release_[1] = -1;
  }

 private:
  int taken_[2] = {-1, -1};
  int release_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool holding_ = false;
};

TEST_F(StateDirLockTest, WaiterGetsTheLockAtTheNextTryAfterTheHolderLetsGo) {
  for (LockHolder::Ending ending : {LockHolder::Ending::kUnlocks, LockHolder::Ending::kExits}) {
    LockHolder holder(kStateDir, ending);
    ASSERT_TRUE(holder.holding());
    int refusals = 0;
    stateDirLockTimings timings{.retryWindow = std::chrono::seconds(30),
                                .retryInterval = std::chrono::milliseconds(5),
                                .afterRefusal = [&] {
                                  // Released only once the waiter has been refused.
                                  if (++refusals == 2) holder.Release();
                                }};
    auto unlock = lockWinStateDir(kStateDir, timings);
    ASSERT_TRUE(unlock) << unlock.error().Message();
    EXPECT_GE(refusals, 2);
    (*unlock)();
  }
}

TEST_F(StateDirLockTest, WaiterGivesUpWhenTheHolderKeepsItPastTheWindow) {
  LockHolder holder(kStateDir);
  ASSERT_TRUE(holder.holding());
  int refusals = 0;
  stateDirLockTimings timings{.retryWindow = std::chrono::milliseconds(40),
                              .retryInterval = std::chrono::milliseconds(5),
                              .afterRefusal = [&] { ++refusals; }};
  auto unlock = lockWinStateDir(kStateDir, timings);
  ASSERT_FALSE(unlock);
  EXPECT_EQ(unlock.error().Message(), "another lifecycle owns this state directory");
  EXPECT_GE(refusals, 2);
}

TEST_F(StateDirLockTest, SecondOpenInTheSameProcessIsRefusedUntilUnlocked) {
  auto first = lockWinStateDir(kStateDir, kOnce);
  ASSERT_TRUE(first) << first.error().Message();
  auto second = lockWinStateDir(kStateDir, kOnce);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Message(), "another lifecycle owns this state directory");

  (*first)();
  (*first)();  // a second unlock is harmless
  auto third = lockWinStateDir(kStateDir, kOnce);
  ASSERT_TRUE(third) << third.error().Message();
  (*third)();
}

TEST_F(StateDirLockTest, CreatesTheDirectoryAndLockFileForTheOwnerOnly) {
  auto unlock = lockWinStateDir(kStateDir);
  ASSERT_TRUE(unlock) << unlock.error().Message();
  (*unlock)();
  struct stat dir {};
  struct stat file {};
  ASSERT_EQ(stat(LinuxStateDir().c_str(), &dir), 0);
  ASSERT_EQ(stat((LinuxStateDir() / "lifecycle.lock").c_str(), &file), 0);
  EXPECT_EQ(dir.st_mode & 0777, 0700u);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  // The file outlives the lock.
  EXPECT_TRUE(std::filesystem::exists(LinuxStateDir() / "lifecycle.lock"));
  // A Linux path under the drive root names the same lock.
  auto first = lockWinStateDir(LinuxStateDir().string(), kOnce);
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_FALSE(lockWinStateDir(kStateDir, kOnce));
  (*first)();
}

}  // namespace
}  // namespace tamrel::winclient
