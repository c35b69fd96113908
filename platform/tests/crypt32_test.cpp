/*
 * Checks data protection that rests on a key file: round trips, blobs and arguments that must be
 * refused, and the conditions a key and its directory have to meet before use. Protect and
 * Unprotect go through Call, which turns the Windows-shaped functions into a plain result with its
 * own copy of the output. Tests spoil, remove or give away the files under the fixture's Root()
 * and then look at the error and at what is left on disk. The two-user tests need root and run the
 * second user's steps apart, reporting by exit code.
 */
#include "platform/crypt32.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "platform/kernel32.h"
#include "platform/testsupport/crypt32_hooks.h"
#include "platform/testsupport/privileged.h"
#include "platform/tests/key_directory_fixture.h"

namespace tamrel::platform {
namespace {

namespace fs = std::filesystem;
using testsupport::kOtherUser;
using testsupport::ScopedEnvironment;

// The smallest blob, for empty data, therefore has 41 bytes.
constexpr std::size_t kOverhead = 1 + 24 + 16;  // version, nonce, tag

struct CallResult {
  BOOL ok = FALSE;
  DWORD lastError = ERROR_SUCCESS;
  base::Bytes out;
};

// Borrows the bytes: the vector must outlive the blob and not be resized meanwhile. It is taken as
// non-const because pbData is a pointer to writable bytes.
DATA_BLOB BlobOf(base::Bytes& bytes) { return DATA_BLOB{static_cast<DWORD>(bytes.size()), bytes.data()}; }

// One call through the Windows shapes, the output copied and released.
CallResult Call(bool protect, base::Bytes in, std::optional<base::Bytes> entropy) {
  DATA_BLOB in_blob = BlobOf(in);
  DATA_BLOB entropy_blob{};
  if (entropy) entropy_blob = BlobOf(*entropy);
  DATA_BLOB out{0, nullptr};
  SetLastError(ERROR_SUCCESS);
  // Keeps two cases apart: no entropy passes a null pointer, an empty one passes a blob of size 0.
  DATA_BLOB* entropy_arg = entropy ? &entropy_blob : nullptr;
  BOOL ok = protect ? CryptProtectData(&in_blob, nullptr, entropy_arg, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)
                    : CryptUnprotectData(&in_blob, nullptr, entropy_arg, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
  // The last error is read straight after the call, before copying or LocalFree can change it.
  CallResult result{.ok = ok, .lastError = GetLastError(), .out = {}};
  if (ok) {
    result.out.assign(out.pbData, out.pbData + out.cbData);
  } else {
    EXPECT_EQ(out.pbData, nullptr) << "a failed call hands out no buffer";
  }
  // LocalFree answers null on success and also for a null pointer, so this line serves successful
  // and failed calls alike.
  EXPECT_EQ(LocalFree(out.pbData), nullptr);
  return result;
}

CallResult Protect(base::Bytes data, std::optional<base::Bytes> entropy = std::nullopt) {
  return Call(true, std::move(data), std::move(entropy));
}
CallResult Unprotect(base::Bytes blob, std::optional<base::Bytes> entropy = std::nullopt) {
  return Call(false, std::move(blob), std::move(entropy));
}

base::Bytes BytesOf(std::string_view text) { return base::Bytes(text.begin(), text.end()); }

// A file that cannot be opened gives no bytes instead of an error, so callers compare the result
// with something known to be non-empty.
base::Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return base::Bytes(std::istreambuf_iterator<char>(in), {});
}

class Crypt32 : public testsupport::KeyDirectoryTest {};

TEST_F(Crypt32, RoundTripsWithAndWithoutEntropy) {
  const base::Bytes entropy = {'l', 'a', 'b', 'e', 'l', 0, 'o', 'w', 'n', 'e', 'r'};
  struct Case {
    const char* name;
    base::Bytes data;
    std::optional<base::Bytes> entropy;
  };
  const Case cases[] = {
      {"no entropy", BytesOf("member session token"), std::nullopt},
      {"entropy with a zero byte inside", BytesOf("lease-ref-1234"), entropy},
      {"empty entropy", BytesOf("x"), base::Bytes{}},
      {"no data", {}, entropy},
      {"64 KiB", base::Bytes(64 * 1024, 0xA5), entropy},
  };
  for (const Case& c : cases) {
    CallResult sealed = Protect(c.data, c.entropy);
    ASSERT_TRUE(sealed.ok) << c.name << ": " << sealed.lastError;
    // Nothing is padded: "x" gives 42 bytes, no data 41, and 64 KiB 65,577.
    EXPECT_EQ(sealed.out.size(), c.data.size() + kOverhead) << c.name;
    EXPECT_EQ(sealed.out[0], 0x01) << c.name;
    CallResult opened = Unprotect(sealed.out, c.entropy);
    ASSERT_TRUE(opened.ok) << c.name << ": " << opened.lastError;
    EXPECT_EQ(opened.out, c.data) << c.name;
    // A fresh nonce each time: equal data never gives equal blobs.
    EXPECT_NE(Protect(c.data, c.entropy).out, sealed.out) << c.name;
  }
  // No entropy and an empty one are the same associated data.
  CallResult sealed = Protect(BytesOf("same"), base::Bytes{});
  EXPECT_EQ(Unprotect(sealed.out).out, BytesOf("same"));
}

TEST_F(Crypt32, KeyIsMadeOncePrivateToTheUser) {
  ASSERT_TRUE(Protect(BytesOf("first")).ok);
  struct stat dir {}, key {};
  ASSERT_EQ(stat(KeyDirectory().c_str(), &dir), 0);
  ASSERT_EQ(stat(KeyFile().c_str(), &key), 0);
  EXPECT_EQ(dir.st_mode & 07777, 0700u);
  EXPECT_EQ(key.st_mode & 07777, 0600u);
  EXPECT_EQ(key.st_uid, geteuid());
  // The exact length matters: a key file of 31 bytes is refused in
  // UnusableKeyIsNeverUsedNorReplaced.
  EXPECT_EQ(key.st_size, 32);
  const base::Bytes first_key = ReadFile(KeyFile());

  CallResult second = Protect(BytesOf("second"));
  ASSERT_TRUE(second.ok);
  EXPECT_EQ(ReadFile(KeyFile()), first_key) << "a later protection keeps the key";
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(KeyDirectory())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"key"}) << "no temporary file is left behind";
}

TEST_F(Crypt32, BlobsThatDoNotOpen) {
  const base::Bytes entropy = BytesOf("owner-0123456789abcdef");
  const base::Bytes data = BytesOf("lease reference");
  CallResult sealed = Protect(data, entropy);
  ASSERT_TRUE(sealed.ok);
  const base::Bytes blob = sealed.out;
  // Index of the last tag byte. The 15 data bytes make a blob of 15 + 41 = 56, so last is 55:
  // version at 0, nonce at 1 to 24, ciphertext at 25 to 39, tag at 40 (last - 15) to 55. The
  // offsets in the rows follow from this.
  const std::size_t last = blob.size() - 1;

  struct Case {
    const char* name;
    std::function<void(base::Bytes&)> damage;
    std::optional<base::Bytes> entropy;
  };
  // Flipping one bit is certain to change the byte, which writing a fixed value is not.
  auto flip = [](std::size_t at) { return [at](base::Bytes& b) { b[at] ^= 0x01; }; };
  auto cut = [](std::size_t size) { return [size](base::Bytes& b) { b.resize(size); }; };
  // Leaves the blob whole, so that the entropy alone is wrong in the rows that use it.
  auto keep = [](base::Bytes&) {};
  const Case cases[] = {
      {"other entropy", keep, BytesOf("owner-0123456789abcdeF")},
      {"entropy left out", keep, std::nullopt},
      {"version byte", [](base::Bytes& b) { b[0] = 0x02; }, entropy},
      {"first nonce byte", flip(1), entropy},
      {"last nonce byte", flip(24), entropy},
      {"first ciphertext byte", flip(25), entropy},
      {"first tag byte", flip(last - 15), entropy},
      {"last tag byte", flip(last), entropy},
      {"one byte short", cut(blob.size() - 1), entropy},
      {"shorter than any blob", cut(kOverhead - 1), entropy},
      {"empty", cut(0), entropy},
      {"a byte appended", [](base::Bytes& b) { b.push_back(0); }, entropy},
  };
  // Every row ends in the same error, so a caller cannot tell wrong entropy from a damaged blob.
  for (const Case& c : cases) {
    base::Bytes damaged = blob;
    c.damage(damaged);
    CallResult opened = Unprotect(damaged, c.entropy);
    EXPECT_FALSE(opened.ok) << c.name;
    EXPECT_EQ(opened.lastError, ERROR_INVALID_DATA) << c.name;
  }
  // Shows that the rows failed by their damage and that no failed attempt disturbed the key.
  EXPECT_EQ(Unprotect(blob, entropy).out, data) << "the undamaged blob still opens";

  // A new key (the old one lost) does not open the old blobs.
  fs::remove(KeyFile());
  // This call makes the new key. Without it the old blob would fail with ERROR_FILE_NOT_FOUND, for
  // want of a key, and not because the key is a different one.
  ASSERT_TRUE(Protect(data, entropy).ok);
  EXPECT_EQ(Unprotect(blob, entropy).lastError, ERROR_INVALID_DATA);
}

TEST_F(Crypt32, RefusesCallsItCannotServeBeforeTouchingTheKey) {
  base::Bytes data = BytesOf("data");
  DATA_BLOB in = BlobOf(data);
  DATA_BLOB no_data{4, nullptr};
  DATA_BLOB out{0, nullptr};
  int reserved = 0;
  int prompt = 0;
  WCHAR description[] = u"description";
  LPWSTR description_out = nullptr;
  struct Case {
    const char* name;
    DATA_BLOB* in;
    // Only a yes or no, because the two functions take different things here: a text to protect, a
    // place for a text to unprotect.
    bool description;
    DATA_BLOB* entropy;
    void* reserved;
    void* prompt;
    DWORD flags;
    DATA_BLOB* out;
    DWORD code;
  };
  // Present in each row, so that a row is refused for the one thing it changes.
  const DWORD ui = CRYPTPROTECT_UI_FORBIDDEN;
  const Case cases[] = {
      {"no input", nullptr, false, nullptr, nullptr, nullptr, ui, &out, ERROR_INVALID_PARAMETER},
      {"no output", &in, false, nullptr, nullptr, nullptr, ui, nullptr, ERROR_INVALID_PARAMETER},
      {"input size without bytes", &no_data, false, nullptr, nullptr, nullptr, ui, &out, ERROR_INVALID_PARAMETER},
      {"entropy size without bytes", &in, false, &no_data, nullptr, nullptr, ui, &out, ERROR_INVALID_PARAMETER},
      {"reserved", &in, false, nullptr, &reserved, nullptr, ui, &out, ERROR_INVALID_PARAMETER},
      {"machine scope", &in, false, nullptr, nullptr, nullptr, ui | CRYPTPROTECT_LOCAL_MACHINE, &out,
       ERROR_INVALID_PARAMETER},
      {"unknown flag", &in, false, nullptr, nullptr, nullptr, ui | 0x10, &out, ERROR_INVALID_PARAMETER},
      {"description", &in, true, nullptr, nullptr, nullptr, ui, &out, ERROR_NOT_SUPPORTED},
      {"prompt", &in, false, nullptr, nullptr, &prompt, ui, &out, ERROR_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(CryptProtectData(c.in, c.description ? description : nullptr, c.entropy, c.reserved, c.prompt,
                                  c.flags, c.out))
        << c.name;
    EXPECT_EQ(GetLastError(), c.code) << "protect, " << c.name;
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(CryptUnprotectData(c.in, c.description ? &description_out : nullptr, c.entropy, c.reserved,
                                    c.prompt, c.flags, c.out))
        << c.name;
    EXPECT_EQ(GetLastError(), c.code) << "unprotect, " << c.name;
    // The rows share out, and a refused call must leave it null.
    EXPECT_EQ(out.pbData, nullptr) << c.name;
  }
  // Protecting makes the directory when it is missing, so its absence shows that the arguments
  // were checked first.
  EXPECT_FALSE(fs::exists(KeyDirectory())) << "a refused call makes no key";
}

TEST_F(Crypt32, UnusableKeyIsNeverUsedNorReplaced) {
  const base::Bytes data = BytesOf("secret");
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir, const fs::path& key)> spoil;
    DWORD unprotectCode;
    DWORD protectCode;  // ERROR_SUCCESS: a new key is made
  };
  const Case cases[] = {
      {"no key", [](const fs::path&, const fs::path& key) { fs::remove(key); }, ERROR_FILE_NOT_FOUND,
       ERROR_SUCCESS},
      {"no key directory", [](const fs::path& dir, const fs::path&) { fs::remove_all(dir); },
       ERROR_FILE_NOT_FOUND, ERROR_SUCCESS},
      {"key readable by the group",
       [](const fs::path&, const fs::path& key) { fs::permissions(key, fs::perms::group_read, fs::perm_options::add); },
       ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {"directory open to others",
       [](const fs::path& dir, const fs::path&) {
         // A single search bit for others is enough to have the directory refused.
         fs::permissions(dir, fs::perms::others_exec, fs::perm_options::add);
       },
       ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {"key is a symbolic link",
       [](const fs::path& dir, const fs::path& key) {
         // The real key stays in the same directory with its owner, mode and content, so only its
         // being a link can cause the refusal.
         fs::rename(key, dir / "elsewhere");
         fs::create_symlink(dir / "elsewhere", key);
       },
       ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {"key directory is a symbolic link",
       [](const fs::path& dir, const fs::path&) {
         fs::rename(dir, dir.string() + ".real");
         fs::create_directory_symlink(dir.string() + ".real", dir);
       },
       ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {"key is a directory",
       [](const fs::path&, const fs::path& key) {
         fs::remove(key);
         fs::create_directory(key);
       },
       ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {"key is short", [](const fs::path&, const fs::path& key) { fs::resize_file(key, 31); }, ERROR_INVALID_DATA,
       ERROR_INVALID_DATA},
  };
  for (const Case& c : cases) {
    // Clears what the row before left, such as a link or a directory in the key's place, so that
    // Protect makes a new key.
    fs::remove_all(Root());
    fs::create_directory(Root());
    CallResult sealed = Protect(data);
    ASSERT_TRUE(sealed.ok) << c.name;
    c.spoil(KeyDirectory(), KeyFile());
    const bool had_key = fs::exists(fs::symlink_status(KeyFile()));
    // symlink_status sees the link itself, while is_regular_file follows it, so a linked key is
    // read through its link and must stay unchanged too. A missing key, or a directory in its
    // place, gives no bytes, and the comparison below is skipped.
    const base::Bytes key_before = had_key && fs::is_regular_file(KeyFile()) ? ReadFile(KeyFile()) : base::Bytes{};

    // Has to come before the second Protect, which in the first two rows makes a new key; opening
    // would then give ERROR_INVALID_DATA instead of ERROR_FILE_NOT_FOUND.
    CallResult opened = Unprotect(sealed.out);
    EXPECT_FALSE(opened.ok) << c.name;
    EXPECT_EQ(opened.lastError, c.unprotectCode) << c.name;
    CallResult again = Protect(data);
    EXPECT_EQ(again.ok, c.protectCode == ERROR_SUCCESS) << c.name;
    if (c.protectCode != ERROR_SUCCESS) {
      EXPECT_EQ(again.lastError, c.protectCode) << c.name;
      if (!key_before.empty()) {
        EXPECT_EQ(ReadFile(KeyFile()), key_before) << c.name << ": the key stays as it was";
      }
    }
  }
}

TEST(Crypt32Directory, FromTheVariableElseUnderHome) {
  std::string pattern = (fs::temp_directory_path() / "tamrel-home-XXXXXX").string();
  // mkdtemp writes the final name over the X's in pattern, so home is taken from it only
  // afterwards.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path home = pattern;
  {
    ScopedEnvironment unset_dir(kDataProtectionDirectoryVariable, std::nullopt);
    ScopedEnvironment set_home("HOME", home.string());
    CallResult sealed = Protect(BytesOf("data"));
    ASSERT_TRUE(sealed.ok) << sealed.lastError;
    // The home directory was empty, so Protect made the whole chain of directories as well as the
    // key.
    EXPECT_TRUE(fs::is_regular_file(home / ".local/share/tamrel/dpapi/key"));
    EXPECT_EQ(Unprotect(sealed.out).out, BytesOf("data"));
  }
  struct Case {
    const char* name;
    std::optional<std::string> dir;
    std::optional<std::string> home;
  };
  // The first row has a usable home and still fails: a variable that is set but relative is
  // refused, with no falling back to HOME.
  const Case unusable[] = {
      {"relative directory", "dpapi", home.string()},
      {"no directory and no home", std::nullopt, std::nullopt},
      {"no directory and a relative home", std::nullopt, "home"},
  };
  for (const Case& c : unusable) {
    ScopedEnvironment dir(kDataProtectionDirectoryVariable, c.dir);
    ScopedEnvironment home_variable("HOME", c.home);
    EXPECT_EQ(Protect(BytesOf("data")).lastError, ERROR_PATH_NOT_FOUND) << c.name;
    // The made-up blob has the smallest valid length and the right version byte, so the missing
    // path is what refuses it and not its form.
    EXPECT_EQ(Unprotect(base::Bytes(kOverhead, 0x01)).lastError, ERROR_PATH_NOT_FOUND) << c.name;
  }
  // With an error code given, a failed cleanup does not throw.
  std::error_code ignored;
  fs::remove_all(home, ignored);
}

// Root can read every file, so another user's key must be refused by its
// owner, not by the permission bits; and each user's key opens only its own
// blobs.
class Crypt32TwoUsers : public testsupport::KeyDirectoryTest {
 protected:
  void SetUp() override {
    testsupport::KeyDirectoryTest::SetUp();
    if (geteuid() != 0) TAMREL_SKIP_PRIVILEGED("needs root to act as a second user");
    otherRoot_ = Root() / "other";
    // 0711 lets the second user pass through to a known path below without being able to list the
    // directory.
    ASSERT_EQ(chmod(Root().c_str(), 0711), 0);
    ASSERT_TRUE(fs::create_directory(otherRoot_));
    ASSERT_EQ(chown(otherRoot_.c_str(), kOtherUser, kOtherUser), 0);
  }
  // SetUp makes only the parent, so this directory appears with the second user's first Protect.
  fs::path OtherKeyDirectory() const { return otherRoot_ / "dpapi"; }

  fs::path otherRoot_;
};

TEST_F(Crypt32TwoUsers, NeitherOpensTheOthersBlob) {
  const base::Bytes root_data = BytesOf("root's token");
  CallResult root_blob = Protect(root_data);
  ASSERT_TRUE(root_blob.ok);
  const fs::path other_blob_file = otherRoot_ / "blob";

  // Exit codes name the step that went wrong.
  int status = testsupport::RunAsUser(kOtherUser, [&]() -> int {
    ScopedEnvironment dir(kDataProtectionDirectoryVariable, OtherKeyDirectory().string());
    // The same blob is tried twice. Here the second user has no key yet, so the error is
    // ERROR_FILE_NOT_FOUND; after Protect has made one, step 4 expects ERROR_INVALID_DATA, since
    // that key is another.
    if (Unprotect(root_blob.out).lastError != ERROR_FILE_NOT_FOUND) return 1;
    CallResult own = Protect(BytesOf("other's token"));
    if (!own.ok) return 2;
    if (Unprotect(own.out).out != BytesOf("other's token")) return 3;
    if (CallResult r = Unprotect(root_blob.out); r.ok || r.lastError != ERROR_INVALID_DATA) return 4;
    {
      // Set for this block only, so that the code after it works with the user's own directory
      // again.
      ScopedEnvironment roots(kDataProtectionDirectoryVariable, KeyDirectory().string());
      if (Unprotect(root_blob.out).lastError != ERROR_ACCESS_DENIED) return 5;
    }
    // An exit code cannot carry the blob, so it goes through a file. The temporary stream closes
    // at the end of this statement, before the return.
    std::ofstream(other_blob_file, std::ios::binary).write(reinterpret_cast<const char*>(own.out.data()),
                                                           static_cast<std::streamsize>(own.out.size()));
    return 0;
  });
  ASSERT_EQ(status, 0) << "the other user's step " << status << " failed";

  const base::Bytes other_blob = ReadFile(other_blob_file);
  // Needed before the next check: a missing file would read as empty, and an empty blob fails with
  // the very error expected there.
  ASSERT_EQ(other_blob.size(), BytesOf("other's token").size() + kOverhead);
  CallResult opened = Unprotect(other_blob);
  EXPECT_FALSE(opened.ok);
  EXPECT_EQ(opened.lastError, ERROR_INVALID_DATA);
  EXPECT_EQ(Unprotect(root_blob.out).out, root_data);

  // Pointed at the other user's directory, root refuses that key rather than
  // using it or writing its own beside it.
  ScopedEnvironment dir(kDataProtectionDirectoryVariable, OtherKeyDirectory().string());
  EXPECT_EQ(Unprotect(other_blob).lastError, ERROR_ACCESS_DENIED);
  EXPECT_EQ(Protect(root_data).lastError, ERROR_ACCESS_DENIED);
}

TEST_F(Crypt32TwoUsers, KeyOwnedBySomeoneElseIsRefused) {
  CallResult sealed = Protect(BytesOf("data"));
  ASSERT_TRUE(sealed.ok);
  ASSERT_EQ(chown(KeyFile().c_str(), kOtherUser, kOtherUser), 0);
  EXPECT_EQ(Unprotect(sealed.out).lastError, ERROR_ACCESS_DENIED);
  EXPECT_EQ(Protect(BytesOf("data")).lastError, ERROR_ACCESS_DENIED);

  // The key goes back to root before the directory is given away, so each wrong owner is tested
  // alone.
  ASSERT_EQ(chown(KeyFile().c_str(), 0, 0), 0);
  ASSERT_EQ(chown(KeyDirectory().c_str(), kOtherUser, kOtherUser), 0);
  EXPECT_EQ(Unprotect(sealed.out).lastError, ERROR_ACCESS_DENIED) << "a directory of another user";
}

TEST_F(Crypt32, HooksCountCallsAndStandInForThem) {
  testsupport::ScriptedCrypt32Hooks hooks;
  // The three scripted results are used up in order by whichever function is called next: the
  // failure by Protect, the empty output by CryptUnprotectData, the 100 bytes by the second
  // Protect.
  hooks.FailNext(ERROR_NOT_ENOUGH_MEMORY);
  hooks.OutputNext(0);
  hooks.OutputNext(100);

  CallResult failed = Protect(BytesOf("a"));
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.lastError, ERROR_NOT_ENOUGH_MEMORY);

  base::Bytes blob = BytesOf("anything");
  DATA_BLOB in = BlobOf(blob);
  // Starts with a wrong size and pointer, so the checks below show that a successful empty output
  // overwrites both.
  DATA_BLOB out{7, reinterpret_cast<BYTE*>(&blob)};
  EXPECT_TRUE(CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
  EXPECT_EQ(out.cbData, 0u);
  EXPECT_EQ(out.pbData, nullptr);

  CallResult oversized = Protect(BytesOf("a"));
  ASSERT_TRUE(oversized.ok);
  EXPECT_EQ(oversized.out, base::Bytes(100, 0));

  // Unscripted calls do their work, still counted.
  CallResult sealed = Protect(BytesOf("real"));
  ASSERT_TRUE(sealed.ok);
  EXPECT_EQ(Unprotect(sealed.out).out, BytesOf("real"));
  // Protect ran for "a" twice and for "real" once; the two others are the direct call and the last
  // Unprotect. Scripted calls count as well.
  EXPECT_EQ(hooks.Calls(Crypt32Function::kProtect), 3);
  EXPECT_EQ(hooks.Calls(Crypt32Function::kUnprotect), 2);
}

}  // namespace
}  // namespace tamrel::platform
