// The lifecycle lock in the machine-wide shared directory goes through the
// shared lock file, with its descriptor and trust checks.
#include <sys/xattr.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/service/ipc_trust.h"
#include "cmd/tamrel-winclient/service/tests/shared_dir_fixture.h"
#include "cmd/tamrel-winclient/winnet/state_dir_lock.h"

namespace tamrel::winclient {
namespace {

using testing::kStateDir;

class SharedStateDirLockTest : public testing::SharedDirTest {
 protected:
  void SetUp() override {
    SharedDirTest::SetUp();
    if (geteuid() != 0) TAMREL_SKIP_PRIVILEGED("needs root to own files as SYSTEM");
  }

  const stateDirLockTimings once_{.retryWindow = {}, .retryInterval = {}, .afterRefusal = {}};
  std::string lock_ = Path(kStateDir, "lifecycle.lock");
};

TEST_F(SharedStateDirLockTest, TakesTheSharedLockFile) {
  auto unlock = lockWinStateDir(kStateDir, once_);
  ASSERT_TRUE(unlock) << unlock.error().Message();
  EXPECT_EQ(KeptSddl(lock_), "O:SYD:P(A;;GA;;;SY)(A;;GA;;;BA)");
  auto second = lockWinStateDir(kStateDir, once_);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Message(), "another lifecycle owns this state directory");
  (*unlock)();
}

TEST_F(SharedStateDirLockTest, UntrustedLockFileIsRefusedAsItIs) {
  // Owned by a user and open to Everyone: neither trusted nor convertible.
  MakeFile(lock_, "", "O:S-1-5-21-0-0-0-1000D:P(A;;GA;;;WD)", testing::kUser);
  auto unlock = lockWinStateDir(kStateDir, once_);
  ASSERT_FALSE(unlock);
  EXPECT_EQ(unlock.error(), errUntrustedIPCFile);
}

}  // namespace
}  // namespace tamrel::winclient
