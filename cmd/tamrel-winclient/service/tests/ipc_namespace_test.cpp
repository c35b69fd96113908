/*
 * Checks that holdSharedIPCNamespace pins the state directory and its parent until the release is
 * called, refuses directories whose permissions or type break the rules, and neither creates a
 * directory nor follows a link. Each test starts from the directories of SharedDirTest, changes
 * one thing and looks at the hold's result and at whether the directories can still be moved. The
 * tests need root, since they set owners and act as another user.
 */
#include "cmd/tamrel-winclient/service/ipc_namespace.h"

#include <stdio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/service/ipc_trust.h"
#include "cmd/tamrel-winclient/service/tests/shared_dir_fixture.h"
#include "platform/fileapi/remove_directory.h"
#include "platform/win_error.h"

namespace tamrel::winclient {
namespace {

using platform::testing::RunAsUser;
using platform::testing::Wide;
using testing::kNobody;
using testing::kParentDir;
using testing::kStateDir;
using testing::SharedDirTest;

class IPCNamespaceTest : public SharedDirTest {
 protected:
  // Flags of 0 mean that an existing target is not replaced. Both helpers leave the last error for
  // the test to read straight afterwards.
  static bool Rename(std::string_view from, std::string_view to) {
    return platform::MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), 0) == platform::TRUE;
  }
  static bool Remove(std::string_view dir) { return platform::RemoveDirectoryW(Wide(dir).c_str()) == platform::TRUE; }
};

TEST_F(IPCNamespaceTest, HeldDirectoriesCannotBeRenamedOrRemoved) {
  TAMREL_REQUIRE_ROOT();
  const std::string moved = Path(kParentDir, "moved");
  auto release = holdSharedIPCNamespace(std::string(kStateDir));
  ASSERT_TRUE(release.has_value()) << release.error().Message();

  EXPECT_FALSE(Rename(kStateDir, moved));
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(Remove(kStateDir));
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_SHARING_VIOLATION);
  // The parent is held too; otherwise moving it would carry the state directory away with it.
  EXPECT_FALSE(Rename(kParentDir, "C:\\ProgramData\\Moved"));
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_SHARING_VIOLATION);

  // Another user is stopped by the directories' permissions, not by the
  // share modes, which hold only inside this process.
  const std::string from = LinuxPath(kStateDir), to = LinuxPath(moved);
  EXPECT_EQ(RunAsUser(kNobody, [&] { return rename(from.c_str(), to.c_str()) != 0 && errno == EACCES ? 0 : 1; }), 0);

  (*release)();
  // The same rename that failed above now works, which shows that the hold, and nothing else, had
  // blocked it.
  EXPECT_TRUE(Rename(kStateDir, moved));
  EXPECT_TRUE(Remove(moved));
}

TEST_F(IPCNamespaceTest, DirectoriesOutsideTheirRulesFailTheHold) {
  TAMREL_REQUIRE_ROOT();
  struct Case {
    const char* name;
    std::string_view dir, sddl;
  } cases[] = {
      {"parent open to Users for writing", kParentDir, "O:SYD:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0xa01200ab;;;BU)"},
      {"parent unprotected", kParentDir, "O:SYD:(A;;GA;;;SY)(A;;GA;;;BA)(A;;0xa01200a9;;;BU)"},
      {"parent inherited entry", kParentDir, "O:SYD:P(A;;GA;;;SY)(A;OICIID;GA;;;BA)"},
      {"state directory, Everyone", kStateDir, "O:SYD:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0xa01200ab;;;WD)"},
      {"state directory, Users may delete", kStateDir, "O:SYD:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0xa01300ab;;;BU)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(SetSddl(c.dir, c.sddl));
    auto release = holdSharedIPCNamespace(std::string(kStateDir));
    ASSERT_FALSE(release.has_value());
    EXPECT_TRUE(base::Is(release.error(), errUntrustedIPCFile)) << release.error().Message();
    // Nothing stays held after a failed hold.
    EXPECT_TRUE(Rename(kStateDir, Path(kParentDir, "aside")));
    // Moved back, as the next case needs the directory under its own name.
    EXPECT_TRUE(Rename(Path(kParentDir, "aside"), kStateDir));
    // A case changes only one of the two, but restoring both keeps the loop independent of which
    // it was.
    ASSERT_TRUE(SetSddl(kParentDir, testing::kParentSddl));
    ASSERT_TRUE(SetSddl(kStateDir, testing::kStateDirSddl));
  }
  // With the usual descriptors back the hold succeeds, so the failures came from the SDDL texts
  // alone.
  ASSERT_TRUE(holdSharedIPCNamespace(std::string(kStateDir)).has_value());
}

TEST_F(IPCNamespaceTest, NothingIsCreatedOrFollowed) {
  TAMREL_REQUIRE_ROOT();
  ASSERT_EQ(rmdir(LinuxPath(kStateDir).c_str()), 0);
  auto missing = holdSharedIPCNamespace(std::string(kStateDir));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Code(platform::kWindowsErrorCategory), platform::ERROR_FILE_NOT_FOUND);
  // The failed hold must not have made the directory.
  EXPECT_NE(access(LinuxPath(kStateDir).c_str(), F_OK), 0);

  // A link in its place, even to a directory that would pass, is refused.
  ASSERT_EQ(mkdir(LinuxPath("C:\\real").c_str(), 0755), 0);
  // The target gets the proper descriptor, so only the link itself can be the reason for the
  // refusal.
  ASSERT_TRUE(SetSddl("C:\\real", testing::kStateDirSddl));
  ASSERT_EQ(symlink(LinuxPath("C:\\real").c_str(), LinuxPath(kStateDir).c_str()), 0);
  auto linked = holdSharedIPCNamespace(std::string(kStateDir));
  ASSERT_FALSE(linked.has_value());
  EXPECT_TRUE(base::Is(linked.error(), errUntrustedIPCFile)) << linked.error().Message();
}

}  // namespace
}  // namespace tamrel::winclient
