#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/winnet/process_identity.h"
#include "platform/testsupport/standin.h"
#include "platform/win_error.h"

extern char** environ;

namespace tamrel::winclient {
namespace {

// tasklist, which names a process's image, is a stand-in program.
class ProcessIdentityTest : public ::testing::Test {
 protected:
  ProcessIdentityTest() : system_(false) { system_.InstallStandInPrograms(); }

  // A record of this very process.
  WinRunState OwnRecord() const {
    WinRunState state;
    state.PID = getpid();
    state.Exe = std::filesystem::read_symlink("/proc/self/exe").filename().string() + ".exe";
    auto created = processCreated(getpid());
    EXPECT_TRUE(created) << created.error().Message();
    state.ProcessCreated = created.value_or(0);
    state.OwnerToken = "0123456789abcdef0123456789abcdef";
    return state;
  }

  platform::testsupport::TempSystemDirectory system_;
};

TEST_F(ProcessIdentityTest, MatchesOnlyTheSameLiveProcess) {
  const WinRunState own = OwnRecord();
  EXPECT_TRUE(processMatchesState(own));

  WinRunState upperCaseName = own;
  for (char& c : upperCaseName.Exe) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(processMatchesState(upperCaseName));

  struct {
    const char* name;
    std::optional<WinRunState> state;
  } refused[] = {
      {"no record", std::nullopt},
      {"restarted under the same PID", [&] { auto s = own; s.ProcessCreated += 1; return s; }()},
      {"zero creation time", [&] { auto s = own; s.ProcessCreated = 0; return s; }()},
      {"empty owner token", [&] { auto s = own; s.OwnerToken.clear(); return s; }()},
      {"another program name", [&] { auto s = own; s.Exe = "explorer.exe"; return s; }()},
      {"no such process", [&] { auto s = own; s.PID = 0x7FFFFFF0; return s; }()},
  };
  for (const auto& c : refused) EXPECT_FALSE(processMatchesState(c.state)) << c.name;
}

TEST_F(ProcessIdentityTest, PIDNowHeldByAnotherProgramDoesNotMatch) {
  pid_t child = 0;
  char program[] = "/bin/sleep";
  char seconds[] = "30";
  char* argv[] = {program, seconds, nullptr};
  ASSERT_EQ(posix_spawn(&child, program, nullptr, nullptr, argv, environ), 0);
  WinRunState record = OwnRecord();
  record.PID = child;
  auto created = processCreated(child);
  ASSERT_TRUE(created) << created.error().Message();
  record.ProcessCreated = *created;
  EXPECT_FALSE(processMatchesState(record));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

TEST(ProcessCreatedTest, MissingProcessIsTheSystemError) {
  for (int pid : {0, -5, 0x7FFFFFF0}) {
    auto created = processCreated(pid);
    ASSERT_FALSE(created) << pid;
    EXPECT_EQ(created.error().Code(base::kWindowsErrorCategory), platform::ERROR_INVALID_PARAMETER) << pid;
  }
}

TEST(NewOwnerTokenTest, ThirtyTwoLowerCaseHexDigitsFreshEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto token = newOwnerToken();
    ASSERT_TRUE(token);
    ASSERT_EQ(token->size(), 32u);
    EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos) << *token;
    seen.insert(*token);
  }
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace tamrel::winclient
