/*
 * Checks which files openTrustedIPCFile accepts, judged by owner, DACL and file type. The tests
 * plant a file at file_ in the directory tree that SetUp of the fixture builds, give it an owner
 * and a kept descriptor, and open it. A refusal must be errUntrustedIPCFile, while a name that is
 * not there must stay a system error, so that a caller can tell the two apart.
 */
#include "cmd/tamrel-winclient/service/ipc_trust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/service/tests/shared_dir_fixture.h"
#include "platform/win_error.h"

namespace tamrel::winclient {
namespace {

using testing::kStateDir;
using testing::kUser;
using testing::kUserSid;
using testing::SharedDirTest;

class IPCTrustTest : public SharedDirTest {
 protected:
  std::string file_ = Path(kStateDir, "state.json");
};

TEST_F(IPCTrustTest, OwnerAndDaclDecideTrust) {
  // The rows hand files to uid 0 and to uid 1000, and only root may chown to both.
  TAMREL_REQUIRE_ROOT();
  const std::string user(kUserSid);
  // With publicRead the accepted rows belong to SYSTEM or Administrators and let Users read at
  // most: the mask 0x80120089 passes, 0x8012008b with the one extra bit 0x2 does not. Without it
  // the accepted row belongs to the user and names just that user, SYSTEM and Administrators.
  struct Case {
    const char* name;
    std::string sddl;  // kept as it is; "" keeps none (the derived, inherited one)
    uid_t uid;
    bool publicRead;
    std::string owner;  // "" for untrusted
  } cases[] = {
      {"published state file", "O:SYD:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GR;;;BU)", 0, true, "S-1-5-18"},
      {"Administrators own it", "O:BAD:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x80120089;;;BU)", 0, true, "S-1-5-32-544"},
      {"Everyone may read", "O:SYD:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GR;;;WD)", 0, true, ""},
      {"an inherited entry", "O:SYD:P(A;;GA;;;SY)(A;;GA;;;BA)(A;ID;GR;;;BU)", 0, true, ""},
      {"an inheritable entry", "O:SYD:P(A;OICI;GA;;;SY)(A;;GA;;;BA)", 0, true, ""},
      {"Users one bit over the mask", "O:SYD:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x8012008b;;;BU)", 0, true, ""},
      {"a deny entry", "O:SYD:P(A;;GA;;;SY)(D;;GW;;;BU)", 0, true, ""},
      {"unprotected DACL", "O:SYD:(A;;GA;;;SY)(A;;GA;;;BA)(A;;GR;;;BU)", 0, true, ""},
      {"empty DACL", "O:SYD:P", 0, true, ""},
      {"no DACL", "O:SY", 0, true, ""},
      {"older file, derived descriptor", "", 0, true, ""},
      {"user-owned, public read", "O:" + user + "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GR;;;BU)", kUser, true, ""},
      {"user's request", "O:" + user + "D:P(A;;FA;;;" + user + ")(A;;GA;;;SY)(A;;GA;;;BA)", kUser, false, user},
      {"user's request, Everyone", "O:" + user + "D:P(A;;FA;;;" + user + ")(A;;GR;;;WD)", kUser, false, ""},
      {"user's request, inherited", "O:" + user + "D:P(A;ID;FA;;;" + user + ")(A;;GA;;;SY)", kUser, false, ""},
      {"request open to Users", "O:" + user + "D:P(A;;FA;;;" + user + ")(A;;GR;;;BU)", kUser, false, ""},
      {"another user's entry", "O:" + user + "D:P(A;;FA;;;" + user + ")(A;;FA;;;S-1-5-21-0-0-0-1001)", kUser, false,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The kept descriptor is an extended attribute of the file, so a leftover file would carry the
    // last row's descriptor into the row that keeps none. ENOENT covers the first row.
    ASSERT_EQ(unlink(LinuxPath(file_).c_str()) == 0 || errno == ENOENT, true);
    MakeFile(file_, "{}", "", c.uid);
    if (!c.sddl.empty()) {
      // "O:SY" is the one text without "D:" and is stored raw, not parsed.
      ASSERT_TRUE(c.sddl.find("D:") == std::string::npos ? SetRawSddl(file_, c.sddl) : SetSddl(file_, c.sddl));
    }
    auto opened = openTrustedIPCFile(file_, c.publicRead);
    if (c.owner.empty()) {
      ASSERT_FALSE(opened.has_value());
      EXPECT_TRUE(base::Is(opened.error(), errUntrustedIPCFile)) << opened.error().Message();
      EXPECT_EQ(opened.error().Message(), "untrusted Windows IPC file");
    } else {
      ASSERT_TRUE(opened.has_value()) << opened.error().Message();
      EXPECT_EQ(opened->owner, c.owner);
      EXPECT_TRUE(opened->file.valid());
    }
  }
}

// The first open shows that the file passes while it has one name. The hard link raises its link
// count to 2, so both names must then fail. The directory and the symlink's target carry the same
// accepted descriptor, which leaves their type as the reason for refusal.
TEST_F(IPCTrustTest, OnlyASingleLinkRegularFileIsOpened) {
  MakeFile(file_, "{}", testing::kPublishedSddl);
  ASSERT_TRUE(openTrustedIPCFile(file_, true).has_value());

  ASSERT_EQ(link(LinuxPath(file_).c_str(), LinuxPath(Path(kStateDir, "second")).c_str()), 0);
  ASSERT_EQ(mkdir(LinuxPath(Path(kStateDir, "dir")).c_str(), 0755), 0);
  ASSERT_TRUE(SetSddl(Path(kStateDir, "dir"), testing::kPublishedSddl));
  MakeFile(Path(kStateDir, "target"), "{}", testing::kPublishedSddl);
  ASSERT_EQ(symlink(LinuxPath(Path(kStateDir, "target")).c_str(), LinuxPath(Path(kStateDir, "link")).c_str()), 0);
  for (const char* name : {"state.json", "second", "dir", "link"}) {
    SCOPED_TRACE(name);
    auto opened = openTrustedIPCFile(Path(kStateDir, name), true);
    ASSERT_FALSE(opened.has_value());
    EXPECT_TRUE(base::Is(opened.error(), errUntrustedIPCFile)) << opened.error().Message();
  }
}

TEST_F(IPCTrustTest, AMissingFileIsASystemErrorNotATrustFailure) {
  auto opened = openTrustedIPCFile(file_, true);
  ASSERT_FALSE(opened.has_value());
  EXPECT_FALSE(base::Is(opened.error(), errUntrustedIPCFile));
  EXPECT_EQ(opened.error().Code(platform::kWindowsErrorCategory), platform::ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace tamrel::winclient
