/*
 * Exercises the registry calls on hives that are JSON files in a directory named through an
 * environment variable. The fixture points that variable and HOME into a temporary tree before a
 * test body runs, and small wrappers turn UTF-8 text into the UTF-16 arguments the calls take.
 * Tests write through one handle and mostly read back through a newly opened one; some inspect the
 * JSON text or the file permissions directly. The last two fork, since separate processes share a
 * hive through its file.
 */
#include "platform/winreg.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/testsupport/scoped_environment.h"
#include "platform/utf16.h"

namespace tamrel::platform {
namespace {

namespace fs = std::filesystem;
using base::testsupport::ScopedEnvironment;

constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::u16string W(std::string_view text) { return Utf8ToUtf16(text).value(); }

// A fresh hive directory per test (not made until the first write), and a
// home of its own so that nothing can reach the real one.
class RegistryTest : public ::testing::Test {
 protected:
  // The order matters: the variables are built from root_, which is known once mkdtemp has
  // succeeded. When it fails, the assertion leaves root_ empty and both overrides unset, and
  // TearDown, which gtest still runs, finds nothing to undo.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tamrel-registry-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    home_.emplace("HOME", (root_ / "home").string());
    directory_.emplace(kRegistryDirectoryVariable, HiveDirectory().string());
  }
  void TearDown() override {
    directory_.reset();
    home_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path HiveDirectory() const { return root_ / "registry"; }
  fs::path HiveFile() const { return HiveDirectory() / kCurrentUserHiveFileName; }

  std::string HiveText() const {
    std::ifstream file(HiveFile(), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }

 private:
  fs::path root_;
  std::optional<ScopedEnvironment> home_;
  std::optional<ScopedEnvironment> directory_;
};

// A key handle closed on every way out.
class Key {
 public:
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  // Gives the calls a place to store the handle. It does not close one already held, so use a Key
  // for one successful open. While key_ stays null, the destructor closes nothing.
  PHKEY out() { return &key_; }
  HKEY get() const { return key_; }
  HKEY release() { return std::exchange(key_, nullptr); }

 private:
  HKEY key_ = nullptr;
};

LSTATUS Create(std::string_view path, REGSAM rights, Key& key, DWORD* disposition = nullptr) {
  // The temporary from W lives until the end of this full expression, so its c_str() stays valid
  // for the whole call; storing that pointer for later use would leave it dangling.
  return RegCreateKeyExW(HKEY_CURRENT_USER, W(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, rights, nullptr,
                         key.out(), disposition);
}

LSTATUS Open(std::string_view path, REGSAM rights, Key& key) {
  return RegOpenKeyExW(HKEY_CURRENT_USER, W(path).c_str(), 0, rights, key.out());
}

LSTATUS Set(HKEY key, std::string_view name, std::string_view data) {
  std::u16string wide = W(data);
  // The size is in bytes and counts the terminator: "value" is 5 units plus 1, times 2, so 12.
  return RegSetValueExW(key, W(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                        static_cast<DWORD>((wide.size() + 1) * sizeof(WCHAR)));
}

struct Read {
  LSTATUS status = ERROR_SUCCESS;
  std::string data;
};

// Asks twice: the first call passes no buffer and learns the size in bytes, the second fills a
// string of that size. "value" reports 12 bytes, so text gets 6 units, the last being the
// terminator, which c_str() drops again in the conversion. A failure comes back in status with
// empty data, so a comparison with the expected text fails as well.
Read Query(HKEY key, std::string_view name) {
  DWORD type = REG_NONE;
  DWORD size = 0;
  const std::u16string wideName = W(name);
  LSTATUS status = RegQueryValueExW(key, wideName.c_str(), nullptr, &type, nullptr, &size);
  if (status != ERROR_SUCCESS) return {status, {}};
  std::u16string text(size / sizeof(WCHAR), u'\0');
  status = RegQueryValueExW(key, wideName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size);
  if (status != ERROR_SUCCESS) return {status, {}};
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(text.back(), u'\0') << "a string comes back terminated";
  return {status, Utf16ToUtf8(text.c_str()).value()};
}

// Opens path for reading and reads name from it.
Read QueryPath(std::string_view path, std::string_view name) {
  Key key;
  if (LSTATUS status = Open(path, KEY_READ, key); status != ERROR_SUCCESS) return {status, {}};
  return Query(key.get(), name);
}

// Runs body in a child process and gives its exit code (-1 when it did not
// exit). body only uses the registry calls, which are safe after fork in a
// single-threaded test.
int InChild(const std::function<int()>& body) {
  pid_t child = fork();
  if (child < 0) return -1;
  // The child must end here: returning would let it run the rest of the test and TearDown, which
  // removes the directory the parent still uses. Expectations that fail in body stay in the child,
  // so the exit code, of which 8 bits arrive, is what the parent can judge by.
  if (child == 0) _exit(body());
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(RegistryTest, NamesMatchWithoutLetterCaseAndKeepTheCaseTheyWereCreatedWith) {
  Key run;
  ASSERT_EQ(Create(kRunKey, KEY_SET_VALUE, run), ERROR_SUCCESS);
  ASSERT_EQ(Set(run.get(), "TamrelWinclient", "first"), ERROR_SUCCESS);

  DWORD disposition = 0;
  Key again;
  // Same path in other letters: the disposition shows that the existing key was opened and no
  // second one made.
  ASSERT_EQ(Create("SOFTWARE\\microsoft\\WINDOWS\\currentversion\\RUN", KEY_SET_VALUE, again, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  ASSERT_EQ(Set(again.get(), "TAMRELWINCLIENT", "second"), ERROR_SUCCESS);

  Read read = QueryPath("software\\MICROSOFT\\windows\\CurrentVersion\\run", "tamrelwinclient");
  EXPECT_EQ(read.status, ERROR_SUCCESS);
  EXPECT_EQ(read.data, "second");

  // Beyond ASCII, as the system's upcase table does.
  Key cyrillic;
  ASSERT_EQ(Create("Software\\Ключ", KEY_SET_VALUE, cyrillic), ERROR_SUCCESS);
  ASSERT_EQ(Set(cyrillic.get(), "Имя", "значение"), ERROR_SUCCESS);
  EXPECT_EQ(QueryPath("SOFTWARE\\КЛЮЧ", "иМЯ").data, "значение");

  const auto hive = nlohmann::json::parse(HiveText());
  std::vector<std::string> paths;
  for (const auto& key : hive["keys"]) {
    paths.push_back(key["path"]);
    if (key["path"] == kRunKey) {
      ASSERT_EQ(key["values"].size(), 1u) << "one value, whatever the case it was written in";
      EXPECT_EQ(key["values"][0]["name"], "TamrelWinclient");
      EXPECT_EQ(key["values"][0]["data"], "second");
    }
  }
  // Each ancestor is a key of its own and is listed once. The Run path gives five entries and the
  // Cyrillic one adds a single entry, since Software was there already.
  EXPECT_EQ(paths, (std::vector<std::string>{"Software", "Software\\Microsoft", "Software\\Microsoft\\Windows",
                                             "Software\\Microsoft\\Windows\\CurrentVersion", kRunKey,
                                             "Software\\Ключ"}));
}

TEST_F(RegistryTest, WritesAndDeletesLeaveOtherValuesAndKeysAlone) {
  Key run;
  Key other;
  ASSERT_EQ(Create(kRunKey, KEY_SET_VALUE, run), ERROR_SUCCESS);
  ASSERT_EQ(Create("Software\\Other", KEY_SET_VALUE, other), ERROR_SUCCESS);
  ASSERT_EQ(Set(run.get(), "TamrelWinclient", "ours"), ERROR_SUCCESS);
  ASSERT_EQ(Set(run.get(), "SomeoneElse", "theirs"), ERROR_SUCCESS);
  ASSERT_EQ(Set(other.get(), "TamrelWinclient", "same name, other key"), ERROR_SUCCESS);

  // KEY_SET_VALUE is enough to delete. The second call shows that the value is gone, and the same
  // name surviving in the other key shows that a deletion stays within its key.
  ASSERT_EQ(RegDeleteValueW(run.get(), u"TamrelWinclient"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(run.get(), u"TamrelWinclient"), ERROR_FILE_NOT_FOUND);

  EXPECT_EQ(QueryPath(kRunKey, "TamrelWinclient").status, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(QueryPath(kRunKey, "SomeoneElse").data, "theirs");
  EXPECT_EQ(QueryPath("Software\\Other", "TamrelWinclient").data, "same name, other key");
}

TEST_F(RegistryTest, MachineKeysLiveInTheirOwnHive) {
  constexpr const char* kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TamrelWinclient";
  Key machine;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, W(kUninstall).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_WRITE | KEY_WOW64_64KEY, nullptr, machine.out(), nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(Set(machine.get(), "InstallLocation", "C:\\Program Files\\Tamrel"), ERROR_SUCCESS);

  Key read;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, W(kUninstall).c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, read.out()),
            ERROR_SUCCESS);
  EXPECT_EQ(Query(read.get(), "installlocation").data, "C:\\Program Files\\Tamrel");
  // The user's hive knows nothing of the machine's keys, and the other way round.
  EXPECT_EQ(QueryPath(kUninstall, "InstallLocation").status, ERROR_FILE_NOT_FOUND);
  Key user;
  // Makes the user's key exist, so that the failed open below shows a separation and not merely a
  // key nobody created.
  ASSERT_EQ(Create(kRunKey, KEY_WRITE, user), ERROR_SUCCESS);
  Key missing;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, W(kRunKey).c_str(), 0, KEY_READ, missing.out()), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(fs::exists(HiveDirectory() / kLocalMachineHiveFileName));
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

TEST_F(RegistryTest, RefusalsGiveTheWindowsCodes) {
  Key run;
  ASSERT_EQ(Create(kRunKey, KEY_ALL_ACCESS, run), ERROR_SUCCESS);
  // The check after the loop reads this value back. The run handle has all rights, so a refusal on
  // it comes from the arguments or the state of the registry, not from missing access.
  ASSERT_EQ(Set(run.get(), "Present", "value"), ERROR_SUCCESS);
  const std::u16string present = u"Present";

  struct Case {
    const char* name;
    // Stored, not called, while the table is built; the loop makes the calls in table order. That
    // puts the row that removes the hive file after those that need it.
    std::function<LSTATUS()> call;
    LSTATUS want;
  };
  const std::vector<Case> cases = {
      {"open a missing key", [] { Key key; return Open("Software\\Missing", KEY_READ, key); }, ERROR_FILE_NOT_FOUND},
      {"open below a missing key", [] { Key key; return Open("Software\\Missing\\Deeper", KEY_READ, key); },
       ERROR_FILE_NOT_FOUND},
      {"query a missing value", [&] { return Query(run.get(), "Absent").status; }, ERROR_FILE_NOT_FOUND},
      {"query without KEY_QUERY_VALUE",
       [] { Key key; Open(kRunKey, KEY_SET_VALUE, key); return Query(key.get(), "Present").status; },
       ERROR_ACCESS_DENIED},
      {"set without KEY_SET_VALUE",
       [] { Key key; Open(kRunKey, KEY_READ, key); return Set(key.get(), "Present", "changed"); },
       ERROR_ACCESS_DENIED},
      {"delete without KEY_SET_VALUE",
       [] { Key key; Open(kRunKey, KEY_READ, key); return RegDeleteValueW(key.get(), u"Present"); },
       ERROR_ACCESS_DENIED},
      {"create a sub-key without KEY_CREATE_SUB_KEY",
       [] {
         Key parent, child;
         // KEY_READ covers querying and listing but not creating. In this row New does not exist,
         // so the missing right matters; in the next row the name matches Microsoft without regard
         // to case, and opening needs no right to create.
         Open("Software", KEY_READ, parent);
         return RegCreateKeyExW(parent.get(), u"New", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ, nullptr,
                                child.out(), nullptr);
       },
       ERROR_ACCESS_DENIED},
      {"create opens an existing sub-key without KEY_CREATE_SUB_KEY",
       [] {
         Key parent, child;
         Open("Software", KEY_READ, parent);
         return RegCreateKeyExW(parent.get(), u"microsoft", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ, nullptr,
                                child.out(), nullptr);
       },
       ERROR_SUCCESS},
      {"a path beginning with a backslash", [] { Key key; return Open("\\Software", KEY_READ, key); },
       ERROR_BAD_PATHNAME},
      {"an empty name inside a path", [] { Key key; return Create("Software\\\\Run", KEY_READ, key); },
       ERROR_BAD_PATHNAME},
      {"a type other than REG_SZ",
       [&] {
         DWORD number = 1;
         return RegSetValueExW(run.get(), u"Number", 0, 4, reinterpret_cast<const BYTE*>(&number), sizeof number);
       },
       ERROR_NOT_SUPPORTED},
      {"an odd number of bytes",
       [&] { return RegSetValueExW(run.get(), u"Odd", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"ab"), 3); },
       ERROR_INVALID_PARAMETER},
      {"an embedded zero",
       [&] { return RegSetValueExW(run.get(), u"Zero", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"a\0b"), 6); },
       ERROR_INVALID_PARAMETER},
      {"data without size",
       [&] {
         BYTE buffer[8];
         return RegQueryValueExW(run.get(), present.c_str(), nullptr, nullptr, buffer, nullptr);
       },
       ERROR_INVALID_PARAMETER},
      {"a buffer too small",
       [&] {
         // Four bytes hold two units, but "value" needs 12 bytes. The call reports that in size
         // along with the error, so a caller can retry with enough room.
         BYTE buffer[4];
         DWORD size = sizeof buffer;
         LSTATUS status = RegQueryValueExW(run.get(), present.c_str(), nullptr, nullptr, buffer, &size);
         EXPECT_EQ(size, sizeof(u"value")) << "the size needed, terminator included";
         return status;
       },
       ERROR_MORE_DATA},
      {"a closed handle",
       [] {
         Key key;
         Open(kRunKey, KEY_READ, key);
         // Released so that the destructor does not close it a third time; the second of the two
         // closes gives the code under test.
         HKEY stale = key.release();
         RegCloseKey(stale);
         return RegCloseKey(stale);
       },
       ERROR_INVALID_HANDLE},
      {"a key whose hive went away",
       [this] {
         Key key;
         Open(kRunKey, KEY_ALL_ACCESS, key);
         // The file goes away under an open handle and is then written back from the saved text,
         // because the check after the loop still reads from it.
         const std::string saved = HiveText();
         fs::remove(HiveFile());
         LSTATUS status = Set(key.get(), "Present", "changed");
         std::ofstream(HiveFile(), std::ios::binary) << saved;
         // A newly created file takes its mode from the umask, which can let others write, and
         // such a hive is refused.
         fs::permissions(HiveFile(), fs::perms::owner_read | fs::perms::owner_write);
         return status;
       },
       ERROR_KEY_DELETED},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), c.want) << c.name;
  }
  EXPECT_EQ(Query(run.get(), "Present").data, "value") << "no refusal changed the value";
}

TEST_F(RegistryTest, HiveIsPrivateReplacedWholeAndNeverOverwrittenWhenDamaged) {
  Key run;
  ASSERT_EQ(Create(kRunKey, KEY_SET_VALUE, run), ERROR_SUCCESS);
  ASSERT_EQ(Set(run.get(), "TamrelWinclient", "value"), ERROR_SUCCESS);
  EXPECT_EQ(fs::status(HiveDirectory()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(HiveFile()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  for (const auto& entry : fs::directory_iterator(HiveDirectory())) {
    EXPECT_FALSE(entry.path().string().ends_with(".tmp")) << "left behind: " << entry.path();
  }

  // A damaged hive fails reads and writes alike and stays as it was, for
  // its owner to look at.
  { std::ofstream(HiveFile(), std::ios::binary | std::ios::trunc) << "{\"keys\": [trunc"; }
  EXPECT_EQ(QueryPath(kRunKey, "TamrelWinclient").status, ERROR_INVALID_DATA);
  // The run handle was opened while the hive was still good, so the write has to notice the damage
  // itself and cannot leave that to the open.
  EXPECT_EQ(Set(run.get(), "TamrelWinclient", "again"), ERROR_INVALID_DATA);
  EXPECT_EQ(HiveText(), "{\"keys\": [trunc");
}

TEST_F(RegistryTest, HiveThatOthersCanWriteIsRefused) {
  Key run;
  ASSERT_EQ(Create(kRunKey, KEY_SET_VALUE, run), ERROR_SUCCESS);
  ASSERT_EQ(Set(run.get(), "TamrelWinclient", "value"), ERROR_SUCCESS);
  struct Case {
    fs::path path;
    fs::perms perms;
    fs::perms restore;
  };
  // The file becomes 0602 and the directory 0720. A writable directory counts as well, since
  // whoever can write there can replace the file by renaming another over it.
  const std::vector<Case> cases = {
      {HiveFile(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write,
       fs::perms::owner_read | fs::perms::owner_write},
      {HiveDirectory(), fs::perms::owner_all | fs::perms::group_write, fs::perms::owner_all},
  };
  for (const Case& c : cases) {
    fs::permissions(c.path, c.perms);
    EXPECT_EQ(QueryPath(kRunKey, "TamrelWinclient").status, ERROR_ACCESS_DENIED) << c.path;
    EXPECT_EQ(Set(run.get(), "TamrelWinclient", "planted"), ERROR_ACCESS_DENIED) << c.path;
    // Restored in each pass so that the next one tests its own path alone, and so that the final
    // read works.
    fs::permissions(c.path, c.restore);
  }
  EXPECT_EQ(QueryPath(kRunKey, "TamrelWinclient").data, "value");
}

TEST_F(RegistryTest, ValueWrittenByOneProcessIsReadByAnother) {
  EXPECT_EQ(InChild([] {
              // The child makes the hive itself, as nothing was written before it. Exit code 1
              // means the key could not be created, 2 that the value could not be set.
              Key run;
              if (Create(kRunKey, KEY_SET_VALUE, run) != ERROR_SUCCESS) return 1;
              return Set(run.get(), "FromChild", "written by the child") == ERROR_SUCCESS ? 0 : 2;
            }),
            0);
  EXPECT_EQ(QueryPath(kRunKey, "FromChild").data, "written by the child");

  Key run;
  ASSERT_EQ(Create(kRunKey, KEY_SET_VALUE, run), ERROR_SUCCESS);
  ASSERT_EQ(Set(run.get(), "FromParent", "written by the parent"), ERROR_SUCCESS);
  EXPECT_EQ(InChild([] { return QueryPath(kRunKey, "FromParent").data == "written by the parent" ? 0 : 1; }), 0);
}

TEST_F(RegistryTest, ConcurrentWritersInSeveralProcessesKeepEveryValue) {
  constexpr int kWriters = 4;
  constexpr int kValuesEach = 25;
  Key run;
  // Opened before the forks, so each child writes through its inherited copy of the handle.
  ASSERT_EQ(Create(kRunKey, KEY_SET_VALUE, run), ERROR_SUCCESS);
  std::vector<pid_t> children;
  for (int writer = 0; writer < kWriters; ++writer) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Names are unique, from w0-0 to w3-24, which makes 100 values in all. If a writer read the
      // hive, added its value and wrote it back without excluding the others, two could start from
      // the same text and the later one would drop the other's value.
      for (int i = 0; i < kValuesEach; ++i) {
        const std::string name = "w" + std::to_string(writer) + "-" + std::to_string(i);
        if (Set(run.get(), name, name) != ERROR_SUCCESS) _exit(1);
      }
      _exit(0);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    // All writers are waited for before the count, or values not yet written would pass for lost
    // ones.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  int missing = 0;
  for (int writer = 0; writer < kWriters; ++writer) {
    for (int i = 0; i < kValuesEach; ++i) {
      const std::string name = "w" + std::to_string(writer) + "-" + std::to_string(i);
      if (QueryPath(kRunKey, name).data != name) ++missing;
    }
  }
  EXPECT_EQ(missing, 0);
}

}  // namespace
}  // namespace tamrel::platform
