/*
 * Tests how state files are written and read back, in the shared directory and outside it.
 * IPCPublishTest covers the shared side: the permissions of a published file, the read limit, the
 * trust check, replacement while a reader is busy, cleanup after failures and who may obtain the
 * security attributes. LocalWinStateTest covers ordinary directories, where neither the limit nor
 * the shared permissions apply. An error value converts to true, so ASSERT_FALSE on a write means
 * that it succeeded.
 */
#include "cmd/tamrel-winclient/service/ipc_publish.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/clientcore/process_checks.h"
#include "cmd/tamrel-winclient/service/ipc_trust.h"
#include "cmd/tamrel-winclient/service/tests/shared_dir_fixture.h"
#include "platform/advapi32.h"
#include "platform/utf16.h"

namespace tamrel::winclient {
namespace {

using platform::testing::RunAsUser;
using platform::testing::RunInChild;
using testing::kNobody;
using testing::kStateDir;
using testing::SharedDirTest;

class IPCPublishTest : public SharedDirTest {
 protected:
  void SetUp() override {
    SharedDirTest::SetUp();
    // Skipping in SetUp keeps the test body from running at all.
    if (geteuid() != 0) TAMREL_SKIP_PRIVILEGED("needs root to publish as SYSTEM and act as another uid");
  }

  // Names in the state directory, the published files' temporaries among them.
  std::vector<std::string> StateDirNames() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(LinuxPath(kStateDir))) {
      names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order, and the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string state_ = Path(kStateDir, "state.json");
};

TEST_F(IPCPublishTest, PublishedFileIsReadOnlyForUsers) {
  ASSERT_FALSE(publishIPCReadOnly(state_, "first"));
  // The second publication replaces an existing file, and the checks below look at that result:
  // new content, the published descriptor and no temporary left beside it.
  ASSERT_FALSE(publishIPCReadOnly(state_, "second, longer"));
  EXPECT_EQ(ReadText(state_), "second, longer");
  EXPECT_EQ(KeptSddl(state_), testing::kPublishedSddl);
  EXPECT_EQ(StateDirNames(), std::vector<std::string>{"state.json"});
  const std::string linux = LinuxPath(state_);
  // Exit code 1 means the user could not read the file, 2 that opening it for writing succeeded or
  // failed for a reason other than permissions.
  int code = RunAsUser(kNobody, [&] {
    int reader = open(linux.c_str(), O_RDONLY);
    if (reader < 0) return 1;
    close(reader);
    return open(linux.c_str(), O_WRONLY) < 0 && errno == EACCES ? 0 : 2;
  });
  EXPECT_EQ(code, 0);
}

// The limit itself, 8388608 bytes, is still read; one byte more is refused. The limit acts on the
// read: writing the longer content succeeds.
TEST_F(IPCPublishTest, SharedReadStopsAtEightMebibytes) {
  const std::string limit(maxSharedWinStateBytes, 'x');
  ASSERT_EQ(limit.size(), 8388608u);
  ASSERT_FALSE(writeWinStateBytes(state_, limit));
  auto read = readWinStateBytes(state_);
  ASSERT_TRUE(read.has_value()) << read.error().Message();
  // The result has two layers: the outer one carries an error, the inner one is empty when there
  // is no file.
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ(**read, limit);

  ASSERT_FALSE(writeWinStateBytes(state_, limit + "y"));
  read = readWinStateBytes(state_);
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(base::Is(read.error(), errWinSharedStateTooLarge));
  EXPECT_EQ(read.error().Message(), "Windows shared state exceeds its size limit");
}

TEST_F(IPCPublishTest, SharedReadChecksTrustAndTakesAMissingFileAsNone) {
  auto read = readWinStateBytes(state_);
  ASSERT_TRUE(read.has_value()) << read.error().Message();
  EXPECT_FALSE(read->has_value());

  // Only the owner is wrong here. The DACL is protected, and its Users entry, generic read
  // (0x80000000), lies within the mask 0x80120089.
  MakeFile(state_, "{}", "O:S-1-5-21-0-0-0-1000D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GR;;;BU)", testing::kUser);
  read = readWinStateBytes(state_);
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(base::Is(read.error(), errUntrustedIPCFile));
}

TEST_F(IPCPublishTest, ReadersSeeOnlyWholeFiles) {
  // Both sizes, 1000 and 3145728 bytes, stay below the read limit, and each content repeats its
  // own letter, so a mixture or a cut-off file equals neither.
  const std::string small(1000, 'a'), large(3 << 20, 'b');
  ASSERT_FALSE(publishIPCReadOnly(state_, small));
  std::atomic<bool> writerFailed = false;
  // Declared after writerFailed, so that if an assertion leaves the test early, the thread is
  // stopped and joined before the flag it writes to is gone.
  std::jthread writer([&](std::stop_token stop) {
    for (bool flip = false; !stop.stop_requested(); flip = !flip) {
      if (publishIPCReadOnly(state_, flip ? small : large)) writerFailed = true;
    }
  });
  // At least 300 reads, and on until both contents were seen: how the writer
  // and the reader interleave depends on the machine's load.
  constexpr int kMinReads = 300, kMaxReads = 100000;
  int reads = 0, torn = 0, larges = 0, smalls = 0, replacedWhileOpened = 0;
  for (; reads < kMaxReads && (reads < kMinReads || larges == 0 || smalls == 0); ++reads) {
    auto read = readWinStateBytes(state_);
    // A file replaced between the open and its checks has no link left and
    // fails them: the reader gets an error, never a part of a file.
    if (!read && base::Is(read.error(), errUntrustedIPCFile)) {
      ++replacedWhileOpened;
      // The loop still counts this as a read, which the sum after the loop relies on.
      continue;
    }
    ASSERT_TRUE(read.has_value() && read->has_value()) << (read ? "absent" : read.error().Message());
    if (**read == large) {
      ++larges;
    } else if (**read == small) {
      ++smalls;
    } else {
      ++torn;
    }
  }
  // The writer has to be finished before the directory is listed, or a temporary of a publication
  // in progress could show up.
  writer.request_stop();
  writer.join();
  EXPECT_EQ(torn, 0);
  EXPECT_GT(larges, 0);
  EXPECT_GT(smalls, 0);
  EXPECT_EQ(larges + smalls + replacedWhileOpened, reads);
  EXPECT_FALSE(writerFailed);
  EXPECT_EQ(StateDirNames(), std::vector<std::string>{"state.json"});
}

TEST_F(IPCPublishTest, AFailedPublicationLeavesNoTemporaryFile) {
  ASSERT_FALSE(publishIPCReadOnly(state_, "before"));
  // A file size limit makes the write itself fail, as a full disk would.
  const std::string target = state_;
  // Runs in a child so that the size limit and the ignored signal do not reach the other tests.
  // 65536 bytes exceed the limit of 4096; with SIGXFSZ ignored the write returns an error instead
  // of killing the process. Code 100 means the limit could not be set, 1 that the publication
  // wrongly succeeded.
  int code = RunInChild([&] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 100;
    return publishIPCReadOnly(target, std::string(1 << 16, 'z')) ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
  // The earlier content survives because the failed write never touched the published name.
  EXPECT_EQ(ReadText(state_), "before");

  // The move fails when a directory holds the name.
  const std::string blocked = Path(kStateDir, "blocked");
  ASSERT_EQ(mkdir(LinuxPath(blocked).c_str(), 0755), 0);
  // One byte is written without trouble, so this covers cleanup at the later step, the move.
  EXPECT_TRUE(publishIPCReadOnly(blocked, "x"));
  EXPECT_EQ(StateDirNames(), (std::vector<std::string>{"blocked", "state.json"}));
}

TEST_F(IPCPublishTest, OnlySystemOrAnElevatedAdministratorGetsAttributes) {
  // Gives the owner and DACL as SDDL text, so that a whole descriptor can be compared at once. The
  // converted text is allocated by the call and freed here after copying.
  auto sddlOf = [](ipcSecurityAttributes& attributes) {
    platform::LPWSTR text = nullptr;
    if (!platform::ConvertSecurityDescriptorToStringSecurityDescriptorW(
            attributes.get()->lpSecurityDescriptor, platform::SDDL_REVISION_1,
            platform::OWNER_SECURITY_INFORMATION | platform::DACL_SECURITY_INFORMATION, &text, nullptr)) {
      return std::string("<none>");
    }
    std::string out = platform::Utf16ToUtf8(text).value_or("<not UTF-16>");
    platform::LocalFree(text);
    return out;
  };
  auto system = privilegedIPCAttributes(false);
  ASSERT_TRUE(system.has_value());
  // Without public read there is no entry for Users (BU); the elevated case below asks for it and
  // gets one with generic read.
  EXPECT_EQ(sddlOf(*system), "O:SYD:P(A;;GA;;;SY)(A;;GA;;;BA)");
  EXPECT_EQ(system->get()->bInheritHandle, platform::FALSE);

  // 0: as expected; 1: wrong result.
  int elevated = RunAsUser(kNobody, [&] {
    scopedElevationOverride asAdministrator(true);
    auto attributes = privilegedIPCAttributes(true);
    // An elevated administrator's files belong to Administrators (BA), whereas SYSTEM's belong to
    // SYSTEM (SY).
    return attributes && sddlOf(*attributes) == "O:BAD:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GR;;;BU)" ? 0 : 1;
  });
  EXPECT_EQ(elevated, 0);
  int plain = RunAsUser(kNobody, [&] {
    scopedElevationOverride asUser(false);
    auto attributes = privilegedIPCAttributes(true);
    if (attributes || !base::Is(attributes.error(), errUntrustedIPCFile)) return 1;
    // Publishing has to fail as well, so a plain user cannot get past the refusal by way of the
    // writer.
    return publishIPCReadOnly(state_, "x") ? 0 : 1;
  });
  EXPECT_EQ(plain, 0);
}

// Works in a fresh temporary directory of its own and needs no root.
class LocalWinStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tamrel-state-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real name afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code overload does not throw for a failed removal.
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string dir_;
};

TEST_F(LocalWinStateTest, WritesWholeFilesPlainlyOutsideTheSharedDirectory) {
  const std::string path = dir_ + "/state.json";
  auto absent = readWinStateBytes(path);
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->has_value());

  // No size limit applies here.
  const std::string big(maxSharedWinStateBytes + 1, 'q');
  ASSERT_FALSE(writeWinStateBytes(path, big));
  // Much shorter than the 8388609 bytes before it, so any remainder of the old content would show
  // in the comparison below.
  ASSERT_FALSE(writeWinStateBytes(path, "{\"state\":\"running\"}"));
  auto read = readWinStateBytes(path);
  ASSERT_TRUE(read.has_value() && read->has_value());
  EXPECT_EQ(**read, "{\"state\":\"running\"}");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // One entry: state.json, with no temporary beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);

  // A rename over a directory fails and takes its temporary file with it.
  ASSERT_EQ(mkdir((dir_ + "/taken").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir_ + "/taken/x").c_str(), 0755), 0);
  EXPECT_TRUE(writeWinStateBytes(dir_ + "/taken", "x"));
  // state.json and taken; the iterator does not descend, so taken/x is not counted.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 2);
}

}  // namespace
}  // namespace tamrel::winclient
