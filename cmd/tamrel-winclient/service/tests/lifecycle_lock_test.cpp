/*
 * Checks how openSharedLifecycleLock creates the lock file, finds it again, and converts an older
 * one to the descriptor in kLockSddl. The tests plant a lock file with chosen content and
 * descriptor, open it, and read back what descriptor is kept. An exclusive lock on the first byte
 * stands for a live owner, and conversion must leave such a file alone.
 */
#include "cmd/tamrel-winclient/service/lifecycle_lock.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/service/ipc_trust.h"
#include "cmd/tamrel-winclient/service/tests/shared_dir_fixture.h"
#include "platform/fileapi.h"

namespace tamrel::winclient {
namespace {

using platform::testing::RunInChild;
using platform::testing::Wide;
using testing::kStateDir;
using testing::SharedDirTest;

// SYSTEM and Administrators get full access, Users get no entry, and P keeps inherited entries
// out.
constexpr std::string_view kLockSddl = "O:SYD:P(A;;GA;;;SY)(A;;GA;;;BA)";

class LifecycleLockTest : public SharedDirTest {
 protected:
  void SetUp() override {
    SharedDirTest::SetUp();
    if (geteuid() != 0) TAMREL_SKIP_PRIVILEGED("needs root to own files as SYSTEM");
  }

  // The zeroed OVERLAPPED places the one-byte range at offset 0. A byte held through another
  // handle gives false at once instead of a wait. Nothing here unlocks it, so the lock lasts until
  // the handle is closed or its process ends.
  static bool LockFirstByte(platform::HANDLE file) {
    platform::OVERLAPPED overlapped{};
    return platform::LockFileEx(file, platform::LOCKFILE_EXCLUSIVE_LOCK | platform::LOCKFILE_FAIL_IMMEDIATELY, 0, 1,
                                0, &overlapped) == platform::TRUE;
  }

  std::string lock_ = Path(kStateDir, sharedLifecycleLockName);
};

TEST_F(LifecycleLockTest, CreatesTheLockWithoutAUsersEntry) {
  auto lock = openSharedLifecycleLock(lock_);
  ASSERT_TRUE(lock.has_value()) << lock.error().Message();
  EXPECT_EQ(KeptSddl(lock_), kLockSddl);
  EXPECT_TRUE(LockFirstByte(lock->get()));
  // The directories are held only while the lock file is opened.
  EXPECT_TRUE(platform::MoveFileExW(Wide(kStateDir).c_str(), Wide(Path(testing::kParentDir, "x")).c_str(), 0));
  // The directory must be back under its old name, or the second open below would not find the
  // lock file.
  ASSERT_TRUE(platform::MoveFileExW(Wide(Path(testing::kParentDir, "x")).c_str(), Wide(kStateDir).c_str(), 0));

  // A second open finds the same file, which a held byte lock keeps for its owner.
  auto again = openSharedLifecycleLock(lock_);
  ASSERT_TRUE(again.has_value()) << again.error().Message();
  // Both handles belong to this process, so the failure shows that the lock goes with the handle.
  EXPECT_FALSE(LockFirstByte(again->get()));
}

// Users may hold 0x1301bf and the file is still converted. The mask 0x401bf holds 0x40000, the
// right to change the DACL, and 0x80000 is the right to take ownership; either one bars
// conversion.
TEST_F(LifecycleLockTest, ConvertsOnlyAnEmptyUnlockedOlderLockFile) {
  struct Case {
    const char* name;
    std::string_view content, sddl;  // sddl "" keeps the derived descriptor of a file made by older code
    bool converted;
  } cases[] = {
      {"made by older code", "", "", true},
      {"Users may modify", "", "O:BAD:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;0x1301bf;;;BU)", true},
      {"Users may change its DACL", "", "O:BAD:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;0x401bf;;;BU)", false},
      {"Users may take it over", "", "O:SYD:AI(A;ID;FA;;;SY)(A;ID;0x80000;;;BU)", false},
      {"everything for Everyone", "", "O:SYD:(A;;GA;;;WD)", false},
      {"not empty", "pid 4242", "", false},
      {"a deny entry", "", "O:SYD:AI(A;ID;FA;;;SY)(D;ID;FA;;;BU)", false},
      {"protected, yet open to Users", "", "O:SYD:P(A;;GA;;;SY)(A;;GA;;;BU)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A converted file keeps its new descriptor as an attribute, so each row needs a new file.
    ASSERT_TRUE(unlink(LinuxPath(lock_).c_str()) == 0 || errno == ENOENT);
    MakeFile(lock_, c.content, c.sddl);
    auto lock = openSharedLifecycleLock(lock_);
    if (c.converted) {
      ASSERT_TRUE(lock.has_value()) << lock.error().Message();
      // Comparing from "D:" on leaves the owner out of the check; the second row, for one, starts
      // with O:BA.
      EXPECT_EQ(KeptSddl(lock_).substr(KeptSddl(lock_).find("D:")), kLockSddl.substr(kLockSddl.find("D:")));
    } else {
      ASSERT_FALSE(lock.has_value());
      EXPECT_TRUE(base::Is(lock.error(), errUntrustedIPCFile)) << lock.error().Message();
    }
  }
}

// The owner is a child process, and two pipes fix the order: it sends 'y' once it holds the byte,
// the parent tries the conversion, and 'x' lets the child exit.
TEST_F(LifecycleLockTest, AnOlderLockHeldByALiveOwnerIsNotConverted) {
  MakeFile(lock_, "", "");
  // No descriptor is kept yet, so this is just "derived:", and the comparison after the refused
  // open proves that it wrote none.
  const std::string older = "derived:" + KeptSddl(lock_);
  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  const std::string path = lock_;
  pid_t owner = fork();
  ASSERT_GE(owner, 0);
  if (owner == 0) {
    // An older client: it opens the lock plainly and holds its first byte.
    platform::HANDLE file = platform::CreateFileW(Wide(path).c_str(), platform::GENERIC_READ | platform::GENERIC_WRITE,
                                                  platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE, nullptr,
                                                  platform::OPEN_EXISTING, 0, nullptr);
    char ready = file != platform::INVALID_HANDLE_VALUE && LockFirstByte(file) ? 'y' : 'n';
    // _exit ends the child without running the test's teardown a second time.
    if (write(toParent[1], &ready, 1) != 1) _exit(1);
    char done = 0;
    _exit(read(toChild[0], &done, 1) == 1 ? 0 : 1);
  }
  char ready = 0;
  ASSERT_EQ(read(toParent[0], &ready, 1), 1);
  ASSERT_EQ(ready, 'y');
  auto lock = openSharedLifecycleLock(lock_);
  char done = 'x';
  // The child is released and reaped before lock is asserted, so a failed assertion there cannot
  // leave it waiting in read.
  EXPECT_EQ(write(toChild[1], &done, 1), 1);
  int status = 0;
  EXPECT_EQ(waitpid(owner, &status, 0), owner);
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);

  ASSERT_FALSE(lock.has_value());
  EXPECT_TRUE(base::Is(lock.error(), errUntrustedIPCFile)) << lock.error().Message();
  EXPECT_EQ("derived:" + KeptSddl(lock_), older);

  // Once its owner is gone the same file is converted.
  auto converted = openSharedLifecycleLock(lock_);
  ASSERT_TRUE(converted.has_value()) << converted.error().Message();
  EXPECT_EQ(KeptSddl(lock_), "O:SYD:P(A;;GA;;;SY)(A;;GA;;;BA)");
}

TEST_F(LifecycleLockTest, ConversionRefusesWhatIsNotASingleFile) {
  MakeFile(Path(kStateDir, "target"), "", "");
  ASSERT_EQ(link(LinuxPath(Path(kStateDir, "target")).c_str(), LinuxPath(lock_).c_str()), 0);
  // The file is empty and has a derived descriptor, which alone would be converted; its second
  // name is what bars it.
  EXPECT_TRUE(base::Is(protectLegacyLifecycleLock(lock_, 0), errUntrustedIPCFile));
  ASSERT_EQ(unlink(LinuxPath(lock_).c_str()), 0);
  ASSERT_EQ(mkdir(LinuxPath(lock_).c_str(), 0755), 0);
  // CreateFileW opens a directory only with this flag; without it the call could fail at the open
  // and not with the trust error.
  EXPECT_TRUE(base::Is(protectLegacyLifecycleLock(lock_, platform::FILE_FLAG_BACKUP_SEMANTICS), errUntrustedIPCFile));
  EXPECT_FALSE(openSharedLifecycleLock(lock_).has_value());
}

}  // namespace
}  // namespace tamrel::winclient
