/*
 * Runs appendCrashSpool and removeCrashSpoolLine on real files and checks the trimming limits, the
 * permissions, the replacement by rename and the refusal of entries that are links, special files
 * or another user's. A case plants a spool, performs one operation, then compares the lines left.
 * Failures of the two functions show up in the log, so the refusal tests look there and also
 * verify that the planted content is unchanged. The cases of a test share one directory, so each
 * loop plants its spool afresh.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/crash_record.h"
#include "bridge/crash_spool.h"
#include "bridge/tests/crash_fixture.h"
#include "platform/testsupport/privileged.h"

namespace tamrel::bridge {
namespace {

namespace fs = std::filesystem;
using testsupport::CrashTest;
using testsupport::ReadFileText;
using testsupport::WriteFileText;
using Lines = std::vector<std::string>;

// The time is fixed, so equal messages encode to equal bytes. The tests rely on this when they
// build the expected lines a second time or name a line to remove.
std::string recordLine(std::string message) {
  crashRecord record;
  record.kind = "panic";
  record.message = std::move(message);
  record.at = "2026-01-02T03:04:05Z";
  auto line = encodeCrashRecord(record);
  EXPECT_TRUE(line.has_value());
  return line.value_or("");
}

// A record line of exactly size bytes (without its line feed).
std::string recordLineOfSize(std::size_t size) {
  // Measures what a record costs with an empty message and fills the rest with 'x', which takes
  // one byte in JSON because it needs no escape. The size must be at least that bare length, or
  // the unsigned subtraction wraps around.
  const std::size_t bare = recordLine("").size();
  return recordLine(std::string(size - bare, 'x'));
}

// Both ends are included: numbered(2, 21) gives 20 lines, and a range with to below from gives
// none.
Lines numbered(int from, int to) {
  Lines lines;
  for (int i = from; i <= to; ++i) lines.push_back(recordLine("record " + std::to_string(i)));
  return lines;
}

Lines concat(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

using CrashSpoolTest = CrashTest;

TEST_F(CrashSpoolTest, AppendTrimsToTheNewestRecordsThatFit) {
  // Three records of about 400 KiB make some 1200 KiB, over the 1024 KiB limit. Dropping the
  // oldest leaves about 800 KiB, so the small record fits and no second one has to go. Different
  // letters and numbers tell the survivors apart.
  const std::string big1 = recordLine("big 1 " + std::string(400 * 1024, 'a'));
  const std::string big2 = recordLine("big 2 " + std::string(400 * 1024, 'b'));
  const std::string big3 = recordLine("big 3 " + std::string(400 * 1024, 'c'));
  const std::string huge = recordLine("huge " + std::string(1100 * 1024, 'h'));
  // The byte limit counts line feeds. With a cap of 1048576, this line has 524287 bytes and takes
  // 524288 in the file, so two of them fill the cap exactly. halfOther has the same bytes as half,
  // so its case also shows that equal records are not merged.
  const std::string half = recordLineOfSize(crashSpoolMaxBytes / 2 - 1);  // with its line feed: half of the cap
  const std::string halfOther = recordLineOfSize(crashSpoolMaxBytes / 2 - 1);
  const std::string small = recordLine("small");
  // One byte longer than half: 524289 with its line feed, and 524288 + 524289 = 1048577 is the
  // smallest total over the cap.
  const std::string oneMore = recordLineOfSize(crashSpoolMaxBytes / 2);
  struct Case {
    std::string name;
    Lines planted;
    std::string appended;
    Lines want;
  };
  // Two limits are at work, 20 records and 1 MiB, and the oldest lines go first. The line just
  // appended stays even if it exceeds the byte limit alone. Lines that do not parse as a record go
  // too and do not use up the count, while a record with unknown keys is kept with its original
  // text.
  const Case cases[] = {
      {"the 21st record pushes out the oldest", numbered(1, 20), recordLine("record 21"), numbered(2, 21)},
      {"20 records all stay", numbered(1, 19), recordLine("record 20"), numbered(1, 20)},
      {"over 1 MiB loses the oldest until the rest fits", {big1, big2, big3}, small, {big2, big3, small}},
      {"exactly 1 MiB stays whole", {half}, halfOther, {half, halfOther}},
      {"one byte over 1 MiB loses the oldest", {half}, oneMore, {oneMore}},
      {"a new line over 1 MiB stays, alone", numbered(1, 2), huge, {huge}},
      {"an old line over 1 MiB goes for a new one", {huge}, small, {small}},
      {"an invalid line disappears", concat(concat(numbered(1, 1), {"not json {"}), numbered(2, 2)),
       recordLine("record 3"), numbered(1, 3)},
      {"JSON that is not a record disappears", {"[1,2]", R"({"kind":5})", "\"text\""}, small, {small}},
      {"a record with keys of its own stays", {R"({"kind":"panic","extra":1})"}, small,
       {R"({"kind":"panic","extra":1})", small}},
      {"empty lines are dropped", {"", recordLine("record 1"), ""}, recordLine("record 2"), numbered(1, 2)},
  };
  for (const auto& c : cases) {
    PlantSpool(c.planted);
    appendCrashSpool(dir_, c.appended);
    EXPECT_EQ(SpoolLines(), c.want) << c.name;
    // SpoolLines gives the same result with or without a final line feed, so it is checked here.
    // Without it the next record would be joined to the last one.
    EXPECT_EQ(ReadFileText(SpoolPath()).back(), '\n') << c.name;
  }
}

TEST_F(CrashSpoolTest, CreatesOwnerOnlyDirectoryAndFile) {
  // None of these three levels exists yet, so missing parents have to be created as well.
  // SpoolPath follows dir_ and needs no change.
  dir_ = (root_ / "a" / "b" / "spool").string();
  appendCrashSpool(dir_, recordLine("first"));
  EXPECT_EQ(SpoolLines(), Lines{recordLine("first")});
  EXPECT_EQ(fs::status(dir_).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(SpoolPath()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(CrashSpoolTest, AppendNarrowsAWiderSpoolToOwnerOnly) {
  PlantSpool(numbered(1, 1));
  // The mode passed to open takes effect only when the file is created, so a spool that already
  // exists has to be narrowed by a separate step.
  fs::permissions(SpoolPath(), fs::perms::all);
  appendCrashSpool(dir_, recordLine("record 2"));
  EXPECT_EQ(fs::status(SpoolPath()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// A reader that holds the old spool (here: a second link to it) must find
// it whole: the trimmed spool is a new file renamed into place, not the old
// one truncated and written again.
TEST_F(CrashSpoolTest, TrimReplacesTheSpoolInsteadOfRewritingItInPlace) {
  PlantSpool(numbered(1, 20));
  const fs::path held = root_ / "held";
  // The second link keeps the old file readable after the rename has taken its name away.
  fs::create_hard_link(SpoolPath(), held);
  appendCrashSpool(dir_, recordLine("record 21"));
  EXPECT_EQ(SpoolLines(), numbered(2, 21));
  std::string heldWant;
  // The held file has 21 records, not 20: the new line is first appended to the old file, and the
  // trimmed copy, without record 1, then takes its place.
  for (const auto& line : numbered(1, 21)) heldWant += line + '\n';
  EXPECT_EQ(ReadFileText(held), heldWant);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{std::string(crashSpoolFileName)}) << "no temporary file is left";
}

TEST_F(CrashSpoolTest, RemoveTakesOnlyTheFirstEqualLine) {
  const std::string a = recordLine("a");
  const std::string b = recordLine("b");
  PlantSpool({a, b, a});
  removeCrashSpoolLine(dir_, a);
  // Taking the last equal line instead would leave {a, b}, so the order shows which one went.
  EXPECT_EQ(SpoolLines(), (Lines{b, a}));
  removeCrashSpoolLine(dir_, a);
  EXPECT_EQ(SpoolLines(), Lines{b});
}

TEST_F(CrashSpoolTest, RemoveWithoutAMatchLeavesTheFileUntouched) {
  // The empty line and the invalid one would be lost if the file were filtered and written again,
  // so they reveal a needless rewrite.
  const std::string planted = recordLine("a") + "\n\nnot json\n";
  fs::create_directories(dir_);
  WriteFileText(SpoolPath(), planted);
  struct stat before {};
  ASSERT_EQ(::stat(SpoolPath().c_str(), &before), 0);
  removeCrashSpoolLine(dir_, recordLine("b"));
  struct stat after {};
  ASSERT_EQ(::stat(SpoolPath().c_str(), &after), 0);
  // A new file renamed into place would have another inode, even with the same content.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(ReadFileText(SpoolPath()), planted);
}

TEST_F(CrashSpoolTest, RemoveFromAMissingSpoolIsLoggedAndSwallowed) {
  removeCrashSpoolLine(dir_, recordLine("a"));
  EXPECT_TRUE(Logged("tamrel/bridge: 崩溃暂存读取失败（已吞掉）：")) << ::testing::PrintToString(Logs());
  EXPECT_FALSE(fs::exists(dir_)) << "removal creates nothing";
}

// Whatever another local user planted where the spool goes is left exactly
// as it was, and the refusal is only logged.
TEST_F(CrashSpoolTest, PlantedSpoolEntriesAreRefused) {
  const fs::path target = root_ / "target";
  const std::string targetContent = "do not touch\n";
  const fs::path realDir = root_ / "real-dir";
  // Append and remove reach the spool by different steps and log different messages, so the
  // symlink is tried with both.
  enum class Action { Append, Remove };
  struct Case {
    std::string name;
    std::function<void()> plant;
    Action action;
    std::string wantLog;
  };
  const Case cases[] = {
      {"spool file is a symlink (append)",
       [&] {
         fs::create_directories(dir_);
         fs::create_symlink(target, SpoolPath());
       },
       Action::Append, "tamrel/bridge: 崩溃暂存文件打开失败（已吞掉）："},
      {"spool file is a symlink (remove)",
       [&] {
         fs::create_directories(dir_);
         fs::create_symlink(target, SpoolPath());
       },
       Action::Remove, "tamrel/bridge: 崩溃暂存读取失败（已吞掉）："},
      {"spool directory is a symlink",
       [&] {
         fs::create_directories(realDir);
         fs::create_symlink(realDir, dir_);
       },
       Action::Append, "tamrel/bridge: 崩溃暂存目录创建失败（已吞掉）："},
      {"spool file is a FIFO, which must not block",
       [&] {
         // Opening a FIFO for writing normally waits for a reader. There is none here, so a
         // blocking open would hang the test instead of failing it.
         fs::create_directories(dir_);
         ASSERT_EQ(::mkfifo(SpoolPath().c_str(), 0600), 0);
       },
       Action::Append, "tamrel/bridge: 崩溃暂存文件打开失败（已吞掉）："},
      {"spool file is a directory",
       [&] { fs::create_directories(SpoolPath()); },
       Action::Append, "tamrel/bridge: 崩溃暂存文件打开失败（已吞掉）："},
  };
  for (const auto& c : cases) {
    // remove_all deletes a symlink itself and not what it points to, so realDir has to be cleared
    // separately. The target is then written before the plant, which means that the links do not
    // dangle.
    fs::remove_all(dir_);
    fs::remove_all(realDir);
    WriteFileText(target, targetContent);
    c.plant();
    const std::string line = recordLine("secret crash");
    if (c.action == Action::Append) {
      appendCrashSpool(dir_, line);
    } else {
      // Asks for the target's own line, "do not touch" without its line feed. If the link were
      // followed, the line would match and the target would be changed.
      removeCrashSpoolLine(dir_, targetContent.substr(0, targetContent.size() - 1));
    }
    EXPECT_TRUE(Logged(c.wantLog)) << c.name << ": " << ::testing::PrintToString(Logs());
    EXPECT_EQ(ReadFileText(target), targetContent) << c.name;
    // Appending through the symlinked directory would have created the spool here.
    EXPECT_FALSE(fs::exists(realDir / crashSpoolFileName)) << c.name;
  }
}

TEST_F(CrashSpoolTest, SpoolOwnedByAnotherUserIsRefused) {
  if (::geteuid() != 0) TAMREL_SKIP_PRIVILEGED("changing a file's owner needs root");
  constexpr uid_t otherUID = 65534;
  const std::string planted = recordLine("theirs") + '\n';
  struct Case {
    std::string name;
    bool chownDirectory;
    bool remove;
    std::string wantLog;
  };
  const Case cases[] = {
      {"file, on append", false, false, "tamrel/bridge: 崩溃暂存文件打开失败（已吞掉）："},
      {"file, on remove", false, true, "tamrel/bridge: 崩溃暂存读取失败（已吞掉）："},
      {"directory, on append", true, false, "tamrel/bridge: 崩溃暂存目录创建失败（已吞掉）："},
      {"directory, on remove", true, true, "tamrel/bridge: 崩溃暂存读取失败（已吞掉）："},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    WriteFileText(SpoolPath(), planted);
    // The file cases leave the directory with root, and the directory cases leave the file with
    // root, so each refusal comes from one owner alone.
    const fs::path owned = c.chownDirectory ? fs::path(dir_) : SpoolPath();
    // Opening read-only works for the directory as well as for the file, and fchown then changes
    // exactly the entry that was opened.
    const int fd = ::open(owned.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    ASSERT_GE(fd, 0) << c.name;
    ASSERT_EQ(::fchown(fd, otherUID, otherUID), 0) << c.name;
    ::close(fd);
    if (c.remove) {
      // This line is in the planted spool, so a missing match cannot be the reason that it stays.
      removeCrashSpoolLine(dir_, recordLine("theirs"));
    } else {
      appendCrashSpool(dir_, recordLine("mine"));
    }
    EXPECT_TRUE(Logged(c.wantLog)) << c.name << ": " << ::testing::PrintToString(Logs());
    EXPECT_TRUE(Logged("owned by uid 65534")) << c.name;
    EXPECT_EQ(ReadFileText(SpoolPath()), planted) << c.name;
    struct stat st {};
    ASSERT_EQ(::stat(SpoolPath().c_str(), &st), 0);
    // A spool replaced by root would belong to uid 0. In the directory cases the file was root's
    // from the start, so there the content check above carries the proof.
    EXPECT_EQ(st.st_uid, c.chownDirectory ? 0u : otherUID) << c.name;
  }
}

TEST(DefaultCrashSpoolDir, IsInTheTemporaryDirectory) {
  const char* saved = std::getenv("TMPDIR");
  // Copied because setenv and unsetenv may invalidate the pointer that getenv returned. Afterwards
  // saved is only compared with null.
  const std::string restore = saved != nullptr ? saved : "";
  struct Case {
    const char* tmpdir;  // nullptr: unset
    std::string want;
  };
  // A trailing slash is not doubled, and an empty TMPDIR counts as unset.
  const Case cases[] = {
      {"/var/tmp/x", "/var/tmp/x/tamrel-crash-spool"},
      {"/var/tmp/x/", "/var/tmp/x/tamrel-crash-spool"},
      {"", "/tmp/tamrel-crash-spool"},
      {nullptr, "/tmp/tamrel-crash-spool"},
  };
  for (const auto& c : cases) {
    if (c.tmpdir != nullptr) {
      ::setenv("TMPDIR", c.tmpdir, 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    EXPECT_EQ(defaultCrashSpoolDir(), c.want) << (c.tmpdir != nullptr ? c.tmpdir : "unset");
  }
  // The environment belongs to the whole process, and CrashTest's SetUp reads TMPDIR for later
  // tests, so the first state is restored, including "unset".
  if (saved != nullptr) {
    ::setenv("TMPDIR", restore.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

}  // namespace
}  // namespace tamrel::bridge
