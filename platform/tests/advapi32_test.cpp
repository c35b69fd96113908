/*
 * Checks the security calls at three levels: SDDL text to a binary descriptor and back, SIDs and
 * the process token's user, and descriptors on real files. The file tests open by drive path, then
 * compare what the calls report with what Linux holds for the same file: owner, mode bits and the
 * extended attribute with the kept text. Checks made as another user or in a private mount
 * namespace report through an exit status that the test compares with 0.
 */
#include "platform/advapi32.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/xattr.h>

#include <cstring>

#include <gtest/gtest.h>

#include "platform/file_security.h"
#include "platform/kernel32.h"
#include "platform/tests/drive_root_fixture.h"
#include "platform/utf16.h"

namespace tamrel::platform {
namespace {

using testing::DriveRootTest;
using testing::kNobody;
using testing::RunAsUser;
using testing::RunInChild;
using testing::ScopedHandle;
using testing::Wide;

// A security descriptor from SDDL, freed with LocalFree.
class LocalDescriptor {
 public:
  explicit LocalDescriptor(std::string_view sddl) {
    ok_ = ConvertStringSecurityDescriptorToSecurityDescriptorW(Wide(sddl).c_str(), SDDL_REVISION_1, &descriptor_,
                                                               nullptr) == TRUE;
  }
  ~LocalDescriptor() { LocalFree(descriptor_); }
  bool ok() const { return ok_; }
  PSECURITY_DESCRIPTOR get() const { return descriptor_; }
  // Null stands for three cases alike: the call failed, the descriptor has no DACL, or its DACL is
  // a null one.
  PACL Dacl() const {
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    return GetSecurityDescriptorDacl(descriptor_, &present, &dacl, &defaulted) && present ? dacl : nullptr;
  }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  bool ok_ = false;
};

std::string Utf8(LPCWSTR text) { return Utf16ToUtf8(text).value_or("<not UTF-16>"); }

// Empty text and failure stay apart: a descriptor made from "" gives an empty string, a refused
// conversion gives nullopt, which equals no string.
std::optional<std::string> SddlOf(PSECURITY_DESCRIPTOR descriptor, SECURITY_INFORMATION info) {
  LPWSTR text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, info, &text, nullptr)) {
    return std::nullopt;
  }
  std::string out = Utf8(text);
  LocalFree(text);
  return out;
}

std::optional<std::string> SidTextOf(PSID sid) {
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return std::nullopt;
  std::string out = Utf8(text);
  LocalFree(text);
  return out;
}

constexpr SECURITY_INFORMATION kOwnerAndDacl = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

// Each row gives input and output, because writing back may change the spelling: 0x001200A0
// returns as FX and S-1-5-18 as SY, while S-1-5-21-0-0-0-1000 has no alias and keeps its numbers.
// "D:" and "" are separate rows since a DACL without entries grants nothing, whereas no DACL at
// all restricts nothing.
TEST(Sddl, RoundTripsToItsCanonicalText) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"O:SYD:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GR;;;BU)", "O:SYD:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GR;;;BU)"},
      {"O:BAD:P(A;;GA;;;SY)(A;;GA;;;BA)", "O:BAD:P(A;;GA;;;SY)(A;;GA;;;BA)"},
      {"D:PAI(A;OICIID;0x1200a9;;;BU)(A;ID;FA;;;SY)", "D:PAI(A;OICIID;0x1200a9;;;BU)(A;ID;FA;;;SY)"},
      // Aliases are written for the well-known SIDs only.
      {"O:S-1-5-18D:(A;;FR;;;S-1-5-32-545)(A;;FW;;;S-1-1-0)", "O:SYD:(A;;FR;;;BU)(A;;FW;;;WD)"},
      {"O:S-1-5-21-0-0-0-1000D:P(A;;FA;;;S-1-5-21-0-0-0-1000)",
       "O:S-1-5-21-0-0-0-1000D:P(A;;FA;;;S-1-5-21-0-0-0-1000)"},
      // Masks: whole-mask names, bit letters, otherwise hex.
      {"D:(A;;0x80120089;;;BU)(A;;0x001200A0;;;BU)(A;;RCWDWO;;;BA)(D;;GAGR;;;WD)",
       "D:(A;;0x80120089;;;BU)(A;;FX;;;BU)(A;;RCWDWO;;;BA)(D;;GAGR;;;WD)"},
      {"D:", "D:"},
      {"", ""},
  };
  for (const Case& c : cases) {
    LocalDescriptor descriptor(c.in);
    ASSERT_TRUE(descriptor.ok()) << c.in;
    EXPECT_EQ(SddlOf(descriptor.get(), kOwnerAndDacl), std::string(c.out)) << c.in;
  }
}

// The rows break different rules: O:SYO:BA gives the owner twice, 0x has no digits, and
// D:(A;;GA;;;SY;) has a seventh field. An audit entry is expected to be refused too, although SDDL
// has a syntax for it.
TEST(Sddl, RefusesMalformedText) {
  std::string_view cases[] = {
      "O:", "O:XX", "O:S-1-5", "O:S-1-5-x", "O:SYO:BA", "D:Q(A;;GA;;;SY)", "D:(A;;GA;;;SY", "D:(X;;GA;;;SY)",
      "D:(A;ZZ;GA;;;SY)", "D:(A;;QQ;;;SY)", "D:(A;;0x;;;SY)", "D:(A;;GA;;;SY;)", "D:(A;;GA;;;)",
      "D:(A;;GA;{00000000-0000-0000-0000-000000000000};;SY)", "S:(AU;SA;GA;;;WD)", "X",
  };
  for (std::string_view sddl : cases) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // Clears the error so that ERROR_INVALID_PARAMETER from the row before cannot satisfy the
    // check.
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorW(Wide(sddl).c_str(), SDDL_REVISION_1,
                                                                      &descriptor, nullptr))
        << sddl;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << sddl;
  }
}

TEST(SecurityDescriptorBinary, IsTheWindowsLayoutEntryByEntry) {
  LocalDescriptor descriptor("O:BAD:P(A;;GA;;;SY)(A;OICIID;0x1200a9;;;BU)(D;;WD;;;S-1-5-21-0-0-0-1000)");
  ASSERT_TRUE(descriptor.ok());

  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(descriptor.get(), &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED);
  EXPECT_TRUE(control & SE_DACL_PRESENT);
  EXPECT_TRUE(control & SE_SELF_RELATIVE);

  PSID owner = nullptr;
  BOOL defaulted = TRUE;
  ASSERT_TRUE(GetSecurityDescriptorOwner(descriptor.get(), &owner, &defaulted));
  EXPECT_EQ(SidTextOf(owner), "S-1-5-32-544");

  PACL dacl = descriptor.Dacl();
  ASSERT_NE(dacl, nullptr);
  ASSERT_EQ(dacl->AceCount, 3);
  // Masks are expected as written: GA stays GENERIC_ALL rather than being mapped to file rights.
  // OICIID becomes three flag bits, of which ID is INHERITED_ACE.
  struct Expected {
    BYTE type, flags;
    ACCESS_MASK mask;
    std::string_view sid;
  } expected[] = {
      {ACCESS_ALLOWED_ACE_TYPE, 0, GENERIC_ALL, "S-1-5-18"},
      {ACCESS_ALLOWED_ACE_TYPE, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | INHERITED_ACE, 0x1200A9, "S-1-5-32-545"},
      {ACCESS_DENIED_ACE_TYPE, 0, WRITE_DAC, "S-1-5-21-0-0-0-1000"},
  };
  for (DWORD i = 0; i < 3; ++i) {
    void* entry = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &entry));
    // Allowed and denied entries share one layout (header, mask, start of the SID), so this cast
    // also serves the third entry, which is a denied one.
    auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    EXPECT_EQ(ace->Header.AceType, expected[i].type) << i;
    EXPECT_EQ(ace->Header.AceFlags, expected[i].flags) << i;
    EXPECT_EQ(ace->Mask, expected[i].mask) << i;
    EXPECT_TRUE(IsValidSid(&ace->SidStart)) << i;
    EXPECT_EQ(SidTextOf(&ace->SidStart), std::string(expected[i].sid)) << i;
  }
  void* past_end = nullptr;
  EXPECT_FALSE(GetAce(dacl, 3, &past_end));

  // The well-known SYSTEM SID, byte for byte as Windows stores it.
  void* first = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, &first));
  const BYTE system_sid[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  EXPECT_EQ(GetLengthSid(&static_cast<ACCESS_ALLOWED_ACE*>(first)->SidStart), sizeof system_sid);
  EXPECT_EQ(std::memcmp(&static_cast<ACCESS_ALLOWED_ACE*>(first)->SidStart, system_sid, sizeof system_sid), 0);
}

// Each SID is read twice, from two spellings, into separate allocations, so EqualSid has to
// compare contents and not pointers.
TEST(Sids, TextAndAliasesAndEquality) {
  struct Case {
    std::string_view in, text;
  } cases[] = {
      {"SY", "S-1-5-18"}, {"BA", "S-1-5-32-544"}, {"BU", "S-1-5-32-545"}, {"WD", "S-1-1-0"},
      {"S-1-5-21-0-0-0-65534", "S-1-5-21-0-0-0-65534"},
  };
  for (const Case& c : cases) {
    PSID sid = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(Wide(c.in).c_str(), &sid)) << c.in;
    EXPECT_EQ(SidTextOf(sid), std::string(c.text));
    PSID again = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(Wide(c.text).c_str(), &again));
    EXPECT_TRUE(EqualSid(sid, again)) << c.in;
    LocalFree(again);
    LocalFree(sid);
  }
  PSID system = nullptr, admins = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidW(u"SY", &system));
  ASSERT_TRUE(ConvertStringSidToSidW(u"BA", &admins));
  EXPECT_FALSE(EqualSid(system, admins));
  LocalFree(system);
  LocalFree(admins);

  PSID none = nullptr;
  // The SID call reports ERROR_INVALID_SID, where the SDDL parser answers a bad SID with
  // ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(ConvertStringSidToSidW(u"S-1-5-", &none));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_SID);
  const BYTE no_sub_authorities[] = {1, 0, 0, 0, 0, 0, 0, 5};
  EXPECT_FALSE(IsValidSid(const_cast<BYTE*>(no_sub_authorities)));
}

// The first call, without a buffer, has to fail with ERROR_INSUFFICIENT_BUFFER and leave the size
// in needed; success or another error there gives nullopt.
std::optional<std::string> TokenUserSid() {
  DWORD needed = 0;
  if (GetTokenInformation(GetCurrentProcessToken(), TokenUser, nullptr, 0, &needed) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    return std::nullopt;
  }
  // Whole 64-bit words give the alignment that the pointer in TOKEN_USER needs. The size rounds
  // up: 28 bytes take (28 + 7) / 8 = 4 words.
  std::vector<std::uint64_t> buffer((needed + 7) / 8);
  if (!GetTokenInformation(GetCurrentProcessToken(), TokenUser, buffer.data(), needed, &needed)) return std::nullopt;
  return SidTextOf(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
}

// The first comparison holds for whichever user runs the test; the literals then pin the mapping
// from uid to SID itself.
TEST(Token, UserSidFollowsTheEffectiveUid) {
  EXPECT_EQ(TokenUserSid(), SidText(SidOfUid(geteuid())));
  if (geteuid() == 0) {
    EXPECT_EQ(TokenUserSid(), "S-1-5-18");
  }
  TAMREL_REQUIRE_ROOT();
  EXPECT_EQ(RunAsUser(kNobody, [] { return TokenUserSid() == "S-1-5-21-0-0-0-65534" ? 0 : 1; }), 0);
}

// Files and their descriptors: the kept one, the derived one, and the
// Linux permissions each leaves.
class FileSecurity : public DriveRootTest {
 protected:
  std::optional<std::string> SddlOfFile(std::string_view windows, DWORD flags = 0) {
    ScopedHandle file(Open(windows, READ_CONTROL, FILE_SHARE_READ, OPEN_EXISTING, flags));
    if (!file.valid()) return std::nullopt;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file.get(), SE_FILE_OBJECT, kOwnerAndDacl, nullptr, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    auto sddl = SddlOf(descriptor, kOwnerAndDacl);
    LocalFree(descriptor);
    return sddl;
  }

  // The descriptor is freed on return, so Open must be done with it by then. CREATE_NEW fails on
  // an existing file, so the descriptor meets only a new one. The caller owns the handle.
  HANDLE CreateWith(std::string_view windows, std::string_view sddl, DWORD access = GENERIC_WRITE) {
    LocalDescriptor descriptor(sddl);
    if (!descriptor.ok()) return INVALID_HANDLE_VALUE;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
    return Open(windows, access, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, &attributes);
  }

  // Gives the permission bits without the file type. A file that cannot be examined gives 07777, a
  // mode no test expects.
  mode_t ModeOf(std::string_view windows) const {
    struct stat st {};
    return stat(LinuxPath(windows).c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
  }
};

TEST_F(FileSecurity, CreatedDescriptorIsKeptWithTheFileAndSetsItsMode) {
  TAMREL_REQUIRE_ROOT();  // the owner is SYSTEM only for root
  const std::string published = "O:SYD:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GR;;;BU)";
  ScopedHandle file(CreateWith("C:\\state.json", published));
  ASSERT_TRUE(file.valid()) << GetLastError();
  file.Close();

  char kept[512] = {};
  // Read straight from the file system, past the security calls. The value has no terminating
  // zero, so the returned size sets its length; a failure gives an empty string, which fails the
  // comparison.
  ssize_t size = getxattr(LinuxPath("C:\\state.json").c_str(), kSecurityAttributeName, kept, sizeof kept);
  EXPECT_EQ(std::string(kept, size > 0 ? size : 0), published);
  EXPECT_EQ(SddlOfFile("C:\\state.json"), published);
  // SYSTEM and the owning group (root's, Administrators by default) may do
  // anything, Users read.
  EXPECT_EQ(ModeOf("C:\\state.json"), 0774);
}

// The DACL is worked out from the permission digits. For user-file, 0640 with uid and gid 1000:
// owner digit 6 gives the read and write mask 0x12019f, group 1000 gets no entry, the last digit 0
// gives Users none, and SYSTEM, not being the owner, is added with full access. For nobody-file,
// 0604, the group digit 0 leaves Administrators out and the 4 gives Users FR.
TEST_F(FileSecurity, FileWithoutKeptDescriptorGetsOneFromOwnerAndModeNotProtected) {
  TAMREL_REQUIRE_ROOT();  // chown
  struct Case {
    std::string_view path;
    bool directory;
    uid_t uid;
    gid_t gid;
    mode_t mode;
    std::string_view sddl;
  } cases[] = {
      {"C:\\root-file", false, 0, 0, 0644, "O:SYD:(A;ID;0x12019f;;;SY)(A;ID;FR;;;BA)(A;ID;FR;;;BU)"},
      {"C:\\user-file", false, 1000, 1000, 0640,
       "O:S-1-5-21-0-0-0-1000D:(A;ID;0x12019f;;;S-1-5-21-0-0-0-1000)(A;ID;FA;;;SY)"},
      {"C:\\nobody-file", false, kNobody, 0, 0604,
       "O:S-1-5-21-0-0-0-65534D:(A;ID;0x12019f;;;S-1-5-21-0-0-0-65534)(A;ID;FA;;;SY)(A;ID;FR;;;BU)"},
      {"C:\\root-dir", true, 0, 0, 0755, "O:SYD:(A;ID;0x1201ff;;;SY)(A;ID;0x1200a9;;;BA)(A;ID;0x1200a9;;;BU)"},
  };
  for (const Case& c : cases) {
    std::string path = LinuxPath(c.path);
    if (c.directory) {
      ASSERT_EQ(mkdir(path.c_str(), c.mode), 0);
    } else {
      WriteText(c.path, "");
    }
    ASSERT_EQ(chown(path.c_str(), c.uid, c.gid), 0);
    // mkdir and file creation are both cut by the umask, so the exact bits are set here.
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    EXPECT_EQ(SddlOfFile(c.path, c.directory ? FILE_FLAG_BACKUP_SEMANTICS : 0), std::string(c.sddl)) << c.path;
  }
}

// Only the owner part is replaced; the DACL comes back as kept. With uid 1000 a kept O:SY is
// reported as S-1-5-21-0-0-0-1000, and a root-owned file naming user 1000 as SYSTEM.
TEST_F(FileSecurity, OwnerComesFromTheKernelNotFromTheKeptText) {
  TAMREL_REQUIRE_ROOT();  // chown
  struct Case {
    uid_t uid;
    std::string_view kept, reported;
  } cases[] = {
      // A user may rewrite the attribute of their own file, never its owner.
      {1000, "O:SYD:P(A;;GA;;;SY)", "O:S-1-5-21-0-0-0-1000D:P(A;;GA;;;SY)"},
      {kNobody, "O:BAD:P(A;;GA;;;SY)", "O:S-1-5-21-0-0-0-65534D:P(A;;GA;;;SY)"},
      // Only a root-owned file may report Administrators.
      {0, "O:BAD:P(A;;GA;;;SY)", "O:BAD:P(A;;GA;;;SY)"},
      {0, "O:S-1-5-21-0-0-0-1000D:P(A;;GA;;;SY)", "O:SYD:P(A;;GA;;;SY)"},
  };
  for (const Case& c : cases) {
    std::string path = LinuxPath("C:\\request.json");
    WriteText("C:\\request.json", "{}");
    ASSERT_EQ(chown(path.c_str(), c.uid, c.uid), 0);
    ASSERT_EQ(setxattr(path.c_str(), kSecurityAttributeName, c.kept.data(), c.kept.size(), 0), 0);
    EXPECT_EQ(SddlOfFile("C:\\request.json"), std::string(c.reported)) << c.kept;
    ASSERT_EQ(unlink(path.c_str()), 0);
  }
}

TEST_F(FileSecurity, ProtectedDaclReplacesADerivedOneAndShutsOutUsers) {
  TAMREL_REQUIRE_ROOT();
  WriteText("C:\\lifecycle.lock", "");
  ASSERT_EQ(chmod(LinuxPath("C:\\lifecycle.lock").c_str(), 0666), 0);
  // The starting point: with mode 0666 Users may read and write, so the refusal at the end has to
  // come from the new DACL.
  ASSERT_EQ(SddlOfFile("C:\\lifecycle.lock"), "O:SYD:(A;ID;0x12019f;;;SY)(A;ID;0x12019f;;;BA)(A;ID;0x12019f;;;BU)");

  ScopedHandle lock(Open("C:\\lifecycle.lock", GENERIC_READ | GENERIC_WRITE | READ_CONTROL | WRITE_DAC, 0,
                         OPEN_EXISTING));
  ASSERT_TRUE(lock.valid());
  LocalDescriptor protect("D:P(A;;GA;;;SY)(A;;GA;;;BA)");
  // Only the ACL is passed, and the P of the SDDL text sits in the descriptor's control bits, so
  // protection has to be asked for by its own flag.
  ASSERT_EQ(SetSecurityInfo(lock.get(), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            protect.Dacl(), nullptr),
            ERROR_SUCCESS);

  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetSecurityInfo(lock.get(), SE_FILE_OBJECT, kOwnerAndDacl, &owner, nullptr, &dacl, nullptr, &descriptor),
            ERROR_SUCCESS);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED);
  EXPECT_EQ(SidTextOf(owner), "S-1-5-18");
  EXPECT_EQ(dacl->AceCount, 2);
  LocalFree(descriptor);
  // The handle shares nothing, so it is closed before the next open, which must fail by permission
  // and not by sharing.
  lock.Close();

  // SYSTEM's GA gives the owner digit 7, Administrators' GA the group digit 7, and with no entry
  // for Users the last digit is 0.
  EXPECT_EQ(ModeOf("C:\\lifecycle.lock"), 0770);
  EXPECT_EQ(RunAsUser(kNobody, [] {
              HANDLE opened = CreateFileW(u"C:\\lifecycle.lock", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, 0, nullptr);
              return opened == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED ? 0 : 1;
            }),
            0);
}

TEST_F(FileSecurity, PublishedFileIsReadableByUsersAndNotChangeableByThem) {
  TAMREL_REQUIRE_ROOT();
  ScopedHandle file(CreateWith("C:\\state.json", "O:SYD:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GR;;;BU)"));
  ASSERT_TRUE(file.valid());
  ASSERT_TRUE(WriteFile(file.get(), "{}", 2, nullptr, nullptr));
  file.Close();

  // Each check is one exit bit, so a failure says which.
  int failed = RunAsUser(kNobody, [] {
    // The five bits below add up to 62 at most, which fits in an exit status; 20 means that checks
    // 4 and 16 failed.
    int failures = 0;
    HANDLE reader = CreateFileW(u"C:\\state.json", GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (reader == INVALID_HANDLE_VALUE) return 1;
    char text[3] = {};
    DWORD got = 0;
    if (!ReadFile(reader, text, 2, &got, nullptr) || std::string_view(text, got) != "{}") failures |= 2;
    CloseHandle(reader);
    LocalDescriptor everyone("D:(A;;GA;;;WD)");
    // This open is expected to succeed even with WRITE_DAC asked for; the refusal has to come from
    // SetSecurityInfo.
    HANDLE dac = CreateFileW(u"C:\\state.json", READ_CONTROL | WRITE_DAC, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             0, nullptr);
    if (dac == INVALID_HANDLE_VALUE ||
        SetSecurityInfo(dac, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, everyone.Dacl(),
                        nullptr) != ERROR_ACCESS_DENIED) {
      failures |= 4;
    }
    CloseHandle(dac);
    HANDLE writer = CreateFileW(u"C:\\state.json", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (writer != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED) failures |= 8;
    // Linux decides deleting and renaming by the permissions of the directory, so the file's own
    // mode does not cover these two checks.
    if (DeleteFileW(u"C:\\state.json") || GetLastError() != ERROR_ACCESS_DENIED) failures |= 16;
    if (MoveFileExW(u"C:\\state.json", u"C:\\moved.json", MOVEFILE_REPLACE_EXISTING) ||
        GetLastError() != ERROR_ACCESS_DENIED) {
      failures |= 32;
    }
    return failures;
  });
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(SddlOfFile("C:\\state.json"), "O:SYD:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GR;;;BU)");
}

TEST_F(FileSecurity, FileSystemWithoutUserAttributesRefusesADescriptorClearly) {
  TAMREL_REQUIRE_ROOT();  // a private mount namespace
  ASSERT_EQ(mkdir(LinuxPath("C:\\ramfs").c_str(), 0755), 0);
  std::string mount_point = LinuxPath("C:\\ramfs");
  // The child takes a mount namespace of its own, then marks the mounts private, and only then
  // mounts. In another order, or on shared mounts, the ramfs could spread to the parent's
  // namespace.
  int failed = RunInChild([&] {
    // ramfs keeps no extended attributes at all.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", mount_point.c_str(), "ramfs", 0, nullptr) != 0) {
      return 100;
    }
    int failures = 0;
    LocalDescriptor published("O:SYD:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GR;;;BU)");
    SECURITY_ATTRIBUTES attributes{sizeof attributes, published.get(), FALSE};
    HANDLE file = CreateFileW(u"C:\\ramfs\\state.json", GENERIC_WRITE, 0, &attributes, CREATE_NEW, 0, nullptr);
    // The create must fail as a whole, since a file without its descriptor could be open to more
    // users than asked for.
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_NOT_SUPPORTED) failures |= 1;
    if (access((mount_point + "/state.json").c_str(), F_OK) == 0) failures |= 2;
    // A file there is an older file: its descriptor is derived.
    file = CreateFileW(u"C:\\ramfs\\plain", GENERIC_WRITE | READ_CONTROL, 0, nullptr, CREATE_NEW, 0, nullptr);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (file == INVALID_HANDLE_VALUE ||
        GetSecurityInfo(file, SE_FILE_OBJECT, kOwnerAndDacl, nullptr, nullptr, nullptr, nullptr, &descriptor) !=
            ERROR_SUCCESS ||
        !SddlOf(descriptor, kOwnerAndDacl).value_or("").starts_with("O:SYD:(A;ID;")) {
      failures |= 4;
    }
    return failures;
  });
  EXPECT_EQ(failed, 0);
}

// Needs no root: the rights are those asked for at open, so even the file's owner is refused here.
// The last two checks have the rights and are refused for their arguments.
TEST_F(FileSecurity, SecurityCallsNeedTheRightsOfTheHandle) {
  WriteText("C:\\file", "");
  // GENERIC_READ would bring READ_CONTROL with it.
  ScopedHandle reader(Open("C:\\file", FILE_READ_DATA, FILE_SHARE_READ, OPEN_EXISTING));
  ASSERT_TRUE(reader.valid());
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  EXPECT_EQ(GetSecurityInfo(reader.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                            nullptr, &descriptor),
            ERROR_ACCESS_DENIED);
  LocalDescriptor protect("D:P(A;;GA;;;SY)");
  EXPECT_EQ(SetSecurityInfo(reader.get(), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            protect.Dacl(), nullptr),
            ERROR_ACCESS_DENIED);
  // A non-null pointer that was not handed out as a handle, which a mere null check would let
  // through.
  int not_a_handle = 0;
  EXPECT_EQ(GetSecurityInfo(&not_a_handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                            nullptr, &descriptor),
            ERROR_INVALID_HANDLE);

  ScopedHandle dac(Open("C:\\file", READ_CONTROL | WRITE_DAC, FILE_SHARE_READ, OPEN_EXISTING));
  ASSERT_TRUE(dac.valid());
  // A null DACL would open the file to everybody.
  EXPECT_EQ(SetSecurityInfo(dac.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                            nullptr),
            ERROR_INVALID_ACL);
  // The owner cannot be set this way, and asking for it along with a valid DACL refuses the whole
  // call.
  EXPECT_EQ(SetSecurityInfo(dac.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, protect.Dacl(), nullptr),
            ERROR_NOT_SUPPORTED);
}

}  // namespace
}  // namespace tamrel::platform
