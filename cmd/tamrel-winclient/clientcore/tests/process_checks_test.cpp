// Whether recorded processes are there and which program they run, and the
// elevation answer, against real processes and the stand-in process list.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cmd/tamrel-winclient/clientcore/process_checks.h"
#include "platform/testsupport/standin.h"

extern char** environ;

namespace tamrel::winclient {
namespace {

TEST(TasklistImageName, ReadsTheFirstExeFieldAndRefusesNotices) {
  struct Case {
    const char* name;
    std::string output;
    std::string want;
  };
  const Case cases[] = {
      {"one row", "\"tamrel-winclient.exe\",\"4242\",\"Console\",\"1\",\"12,345 K\"\r\n", "tamrel-winclient.exe"},
      {"upper case", "\"SVCHOST.EXE\",\"88\",\"Services\",\"0\",\"9,000 K\"\r\n", "SVCHOST.EXE"},
      {"mixed case is not recognised", "\"Tamrel.Exe\",\"88\",\"Console\",\"1\",\"9 K\"\r\n", ""},
      {"blanks around fields", "  \" tamrel.exe \" , \"1\"\r\n", " tamrel.exe "},
      {"english notice", "INFO: No tasks are running which match the specified criteria.\r\n", ""},
      {"chinese notice", "信息: 没有运行的任务匹配指定标准。\r\n", ""},
      {"notice after a row", "\"a.exe\",\"1\"\r\nINFO: more\r\n", ""},
      {"empty", "", ""},
      {"blank", " \r\n\t ", ""},
      {"no exe field", "\"System\",\"4\",\"Services\"\r\n", ""},
      {"error text", "ERROR: The search filter cannot be recognized.\r\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(tasklistImageName(c.output), c.want) << c.name;
}

// A running copy of sleep under the client's own 16-byte file name, one byte
// more than the kernel's command name keeps.
class ClientNamedProcess {
 public:
  explicit ClientNamedProcess(const std::filesystem::path& folder) : program_(folder / "tamrel-winclient") {
    std::filesystem::copy_file("/bin/sleep", program_);
    std::vector<char*> argv = {const_cast<char*>(program_.c_str()), const_cast<char*>("30"), nullptr};
    if (posix_spawn(&pid_, program_.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~ClientNamedProcess() { Reap(); }
  ClientNamedProcess(const ClientNamedProcess&) = delete;
  ClientNamedProcess& operator=(const ClientNamedProcess&) = delete;

  pid_t Pid() const { return pid_; }
  void Kill() {
    if (pid_ > 0) kill(pid_, SIGKILL);
  }
  void Reap() {
    if (pid_ <= 0) return;
    Kill();
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Until the kernel has made it a zombie.
  void WaitUntilExited() {
    siginfo_t info{};
    waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
  }

 private:
  std::filesystem::path program_;
  pid_t pid_ = -1;
};

class ProcessChecks : public ::testing::Test {
 protected:
  ProcessChecks() { system_.InstallStandInPrograms(); }

  platform::testsupport::TempSystemDirectory system_{false};
};

TEST_F(ProcessChecks, ImageNameOfARunningClientIsItsWholeFileName) {
  ClientNamedProcess client(system_.Path());
  ASSERT_GT(client.Pid(), 0);
  EXPECT_EQ(processImageName(client.Pid()), "tamrel-winclient.exe");
  EXPECT_TRUE(processMatches(client.Pid(), "TAMREL-WINCLIENT.EXE"));
  EXPECT_FALSE(processMatches(client.Pid(), "tamrel-winclien.exe"));
  EXPECT_FALSE(processMatches(client.Pid(), ""));
  EXPECT_FALSE(processMatches(0, "tamrel-winclient.exe"));

  client.Reap();
  EXPECT_EQ(processImageName(client.Pid()), "");
}

TEST_F(ProcessChecks, ImageNameIsEmptyWithoutTheProcessList) {
  std::filesystem::remove(system_.Path() / "tasklist.exe");
  EXPECT_EQ(processImageName(getpid()), "");
}

TEST_F(ProcessChecks, AliveUntilExitedThenNotEvenAsAZombie) {
  EXPECT_TRUE(processAlive(getpid()));
  for (int pid : {0, -1, -getpid()}) EXPECT_FALSE(processAlive(pid)) << pid;

  ClientNamedProcess client(system_.Path());
  ASSERT_GT(client.Pid(), 0);
  pid_t pid = client.Pid();
  EXPECT_TRUE(processAlive(pid));
  client.Kill();
  client.WaitUntilExited();
  EXPECT_FALSE(processAlive(pid)) << "a zombie has exited";
  client.Reap();
  EXPECT_FALSE(processAlive(pid));
}

// Signalling a process of another user is refused, yet it exists. As root
// the refusal is seen from a child that has given its rights away.
TEST(ProcessAlive, AProcessWeMayNotSignalIsAlive) {
  if (geteuid() != 0) {
    EXPECT_TRUE(processAlive(1));
    return;
  }
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    _exit(processAlive(1) && kill(1, 0) != 0 && errno == EPERM ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(IsElevated, FollowsTheEffectiveUserUnlessOverridden) {
  EXPECT_EQ(isElevated(), geteuid() == 0);
  {
    scopedElevationOverride notElevated(false);
    EXPECT_FALSE(isElevated());
    {
      scopedElevationOverride elevated(true);
      EXPECT_TRUE(isElevated());
    }
    EXPECT_FALSE(isElevated());
  }
  EXPECT_EQ(isElevated(), geteuid() == 0);
}

}  // namespace
}  // namespace tamrel::winclient
