#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "platform/testsupport/held_fifo.h"
#include "platform/testsupport/standin.h"

namespace tamrel::platform {
namespace {

using namespace std::chrono_literals;
using testsupport::HeldFifo;
using testsupport::TempSystemDirectory;

// Bounds how long a test waits for something that should already have
// happened; only a fault makes a wait reach it.
constexpr auto kFaultBound = 10s;

std::vector<std::string> Shell(const std::string& script) { return {"/bin/sh", "-c", script}; }

struct StreamCase {
  const char* name;
  std::vector<std::string> argv;
  ProcessOptions options;
  std::string output;
  std::string errorOutput;
  int exitCode;
};

TEST(RunProcess, CollectsStreamsFeedsInputAndGivesTheExitCode) {
  const std::string mebibyte(1 << 20, 'x');
  ProcessOptions merged;
  merged.mergeOutput = true;
  ProcessOptions with_input;
  with_input.stdinData = "line one\nline two\n";
  ProcessOptions big_input;
  big_input.stdinData = mebibyte;
  ProcessOptions empty_input;
  empty_input.stdinData = "";
  const StreamCase cases[] = {
      {"separate streams", Shell("printf out; printf err >&2; exit 3"), {}, "out", "err", 3},
      {"merged in write order", Shell("printf a; printf b >&2; printf c"), merged, "abc", "", 0},
      {"input fed and closed", {"cat"}, with_input, "line one\nline two\n", "", 0},
      {"empty input is closed at once", {"cat"}, empty_input, "", "", 0},
      {"no input reads the null device", {"cat"}, {}, "", "", 0},
      // More than a pipe holds in every direction at once: a runner that
      // writes all input before reading, or reads one stream to its end
      // before the other, stops here.
      {"full pipes both ways", Shell("head -c 1048576 /dev/zero | tr '\\0' e >&2; cat"), big_input, mebibyte,
       std::string(1 << 20, 'e'), 0},
      {"input the program does not read", Shell("exit 0"), big_input, "", "", 0},
      {"killed by a signal", Shell("kill -TERM $$"), {}, "", "", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = RunProcess(c.argv, c.options);
    ASSERT_TRUE(result) << result.error().Message();
    EXPECT_EQ(result->output.size(), c.output.size());
    EXPECT_TRUE(result->output == c.output);
    EXPECT_EQ(result->errorOutput.size(), c.errorOutput.size());
    EXPECT_TRUE(result->errorOutput == c.errorOutput);
    EXPECT_EQ(result->exitCode, c.exitCode);
  }
}

// Makes this process the reaper of the orphans of its children while it
// lives, so that a grandchild the runner should have killed can be waited
// for here and cannot be reaped (and its ID reused) elsewhere first.
class OrphanReaper {
 public:
  OrphanReaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~OrphanReaper() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
  OrphanReaper(const OrphanReaper&) = delete;
  OrphanReaper& operator=(const OrphanReaper&) = delete;

  // Whether the orphan pid has stopped running within kFaultBound: it is
  // gone, or a zombie (reaped here). The kernel may already have reaped an
  // orphan that died before its parent did, so how it ended is not asked.
  static bool Ended(pid_t pid) {
    const auto until = std::chrono::steady_clock::now() + kFaultBound;
    for (;;) {
      if (kill(pid, 0) != 0 && errno == ESRCH) return true;
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string pidField, name, state;
      if (stat >> pidField >> name >> state && state == "Z") {
        waitpid(pid, nullptr, WNOHANG);
        return true;
      }
      if (std::chrono::steady_clock::now() > until) {
        kill(pid, SIGKILL);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

TEST(RunProcess, LimitKillsTheProgramAndEverythingItStarted) {
  OrphanReaper reaper;
  const std::filesystem::path pid_file =
      std::filesystem::temp_directory_path() / ("tamrel-process-test-" + std::to_string(getpid()));
  ProcessOptions options;
  options.timeout = 200ms;
  // The background sleep would outlive its shell; both must go at the limit.
  const auto started = std::chrono::steady_clock::now();
  auto result = RunProcess(Shell("sleep 30 & echo $! > " + pid_file.string() + "; sleep 30"), options);
  const auto took = std::chrono::steady_clock::now() - started;

  ASSERT_FALSE(result);
  EXPECT_TRUE(base::Is(result.error(), base::ErrDeadlineExceeded)) << result.error().Message();
  EXPECT_EQ(result.error().Message(), "exec: \"/bin/sh\": killed at its 200ms limit: context deadline exceeded");
  EXPECT_LT(took, kFaultBound);

  pid_t background = 0;
  std::ifstream(pid_file) >> background;
  std::filesystem::remove(pid_file);
  ASSERT_GT(background, 0) << "the shell never started its background child";
  EXPECT_TRUE(OrphanReaper::Ended(background)) << "the background child outlived the limit";
}

TEST(RunProcess, LimitPassedAlreadyKillsAtOnce) {
  ProcessOptions options;
  options.timeout = -1s;
  auto result = RunProcess({"sleep", "30"}, options);
  ASSERT_FALSE(result);
  EXPECT_TRUE(base::Is(result.error(), base::ErrDeadlineExceeded));
}

TEST(RunProcess, ReturnsWhenTheProgramEndsThoughAChildKeepsItsOutputOpen) {
  ProcessOptions options;
  options.timeout = kFaultBound;
  auto result = RunProcess(Shell("sleep 30 & echo $!"), options);
  ASSERT_TRUE(result) << result.error().Message();
  EXPECT_EQ(result->exitCode, 0);
  pid_t left_behind = std::stoi(result->output);
  ASSERT_GT(left_behind, 0);
  kill(left_behind, SIGKILL);
}

TEST(RunProcess, ProgramThatCannotStartIsAnErrorNamingIt) {
  TempSystemDirectory system(false);
  const auto not_executable = system.Path() / "data";
  std::ofstream(not_executable) << "#!/bin/sh\n";
  chmod(not_executable.c_str(), 0644);
  const struct {
    std::vector<std::string> argv;
    std::string message;
  } cases[] = {
      {{"tamrel-no-such-program"}, "exec: \"tamrel-no-such-program\": file not found"},
      {{"tasklist", "/FI", "PID eq 1"}, "exec: \"tasklist\": file not found"},
      {{"/nonexistent/tool"}, "exec: \"/nonexistent/tool\": file not found"},
      {{not_executable.string()}, "exec: \"" + not_executable.string() + "\": permission denied"},
      {{}, "exec: no command"},
  };
  for (const auto& c : cases) {
    auto result = RunProcess(c.argv);
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error().Message(), c.message);
    auto started = StartProcess(c.argv);
    ASSERT_FALSE(started) << c.message;
    EXPECT_EQ(started.error().Message(), c.message);
  }
}

TEST(RunProcess, RunsFromSeveralThreadsWithoutSharingPipes) {
  // A pipe end leaked into a program started meanwhile by another thread
  // keeps this run's cat from its end of input, and the limit ends it.
  constexpr int kThreads = 8;
  constexpr int kRunsEach = 10;
  std::vector<std::string> failures(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t, &failures] {
        for (int run = 0; run < kRunsEach && failures[t].empty(); ++run) {
          ProcessOptions options;
          options.stdinData = "thread " + std::to_string(t) + " run " + std::to_string(run);
          options.timeout = kFaultBound;
          auto result = RunProcess({"cat"}, options);
          if (!result) {
            failures[t] = result.error().Message();
          } else if (result->output != *options.stdinData) {
            failures[t] = "got \"" + result->output + "\" for \"" + *options.stdinData + "\"";
          }
        }
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
}

TEST(StartProcess, TheProgramRunsWhenItReturnsAndIsWaitedForOnce) {
  TempSystemDirectory dir(false);
  HeldFifo release(dir.Path() / "release");
  ASSERT_TRUE(release.Ready());
  const std::vector<std::string> argv = Shell("read line < " + release.Path().string() + "; exit 5");

  auto started = StartProcess(argv);
  ASSERT_TRUE(started) << started.error().Message();
  const pid_t pid = started->Pid();
  ASSERT_GT(pid, 0);
  // The program itself, not a copy of this process still on its way to it.
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe"),
            std::filesystem::canonical(argv.front()));
  EXPECT_EQ(getpgid(pid), pid) << "not in a process group of its own";

  ASSERT_TRUE(release.Write("go\n"));
  auto code = started->Wait();
  ASSERT_TRUE(code) << code.error().Message();
  EXPECT_EQ(*code, 5);
  EXPECT_EQ(started->Pid(), -1);
  auto again = started->Wait();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "wait: the program was waited for already");
}

TEST(StartProcess, TheProgramReadsAndWritesTheNullDevice) {
  TempSystemDirectory dir(false);
  const auto seen = dir.Path() / "streams";
  // A program holding this process's output open would keep whoever reads
  // it from its end of file for as long as the program runs.
  auto started = StartProcess(
      Shell("streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); echo \"$streams\" > " + seen.string()));
  ASSERT_TRUE(started) << started.error().Message();
  auto code = started->Wait();
  ASSERT_TRUE(code) << code.error().Message();
  EXPECT_EQ(*code, 0);
  std::ifstream file(seen);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "/dev/null\n/dev/null\n/dev/null\n");
}

TEST(StartProcess, OneDroppedUnwaitedIsKilledWithEverythingItStartedAndReaped) {
  OrphanReaper reaper;
  TempSystemDirectory dir(false);
  HeldFifo told(dir.Path() / "background");
  ASSERT_TRUE(told.Ready());
  std::optional<StartedProcess> owner;
  {
    auto started = StartProcess(Shell("sleep 30 & echo $! > " + told.Path().string() + "; sleep 30"));
    ASSERT_TRUE(started) << started.error().Message();
    owner.emplace(std::move(*started));
  }
  const pid_t shell = owner->Pid();
  ASSERT_GT(shell, 0);
  EXPECT_EQ(kill(shell, 0), 0) << "the moved-from handle ended the program";
  const std::string line = told.ReadLine(kFaultBound);
  ASSERT_FALSE(line.empty()) << "the shell never started its background child";
  const pid_t background = std::stoi(line);
  ASSERT_GT(background, 0);

  owner.reset();
  EXPECT_EQ(waitpid(shell, nullptr, WNOHANG), -1) << "the dropped program was left unreaped";
  EXPECT_TRUE(OrphanReaper::Ended(background)) << "the background child outlived its dropped parent";
}

TEST(ResolveProgram, SystemProgramsComeFromTheSystemDirectoryOthersAreKept) {
  TempSystemDirectory system(false);
  const std::string dir = system.Path().string();
  const struct {
    const char* name;
    std::string resolved;
  } cases[] = {
      {"tasklist", dir + "/tasklist.exe"},
      {"netsh", dir + "/netsh.exe"},
      {"ipconfig", dir + "/ipconfig.exe"},
      {"rundll32", dir + "/rundll32.exe"},
      {"powershell", dir + "/powershell.exe"},
      {"route", dir + "/route.exe"},
      {"sc", dir + "/sc.exe"},
      {"powershell.exe", dir + "/powershell.exe"},
      {"PowerShell.EXE", dir + "/powershell.exe"},
      {"NETSH", dir + "/netsh.exe"},
      {"sh", "sh"},
      {"notepad.exe", "notepad.exe"},
      {"tasklistx", "tasklistx"},
      {".exe", ".exe"},
      {"/usr/bin/tasklist", "/usr/bin/tasklist"},
      {"./tasklist", "./tasklist"},
      {"bin/netsh.exe", "bin/netsh.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveProgram(c.name), c.resolved) << c.name;
}

}  // namespace
}  // namespace tamrel::platform
