// The stand-in system programs, reached the way the product reaches them:
// by bare name, through the runner, from the system directory.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "platform/standins/argument_record.h"
#include "platform/testsupport/standin.h"

extern char** environ;

namespace tamrel::platform {
namespace {

using testsupport::TempSystemDirectory;

constexpr const char* kNoTasksLine = "INFO: No tasks are running which match the specified criteria.\r\n";

// What the product asks tasklist about one process.
base::Result<ProcessResult> AskTasklist(long pid) {
  ProcessOptions options;
  options.mergeOutput = true;
  return RunProcess({"tasklist", "/FI", "PID eq " + std::to_string(pid), "/NH", "/FO", "CSV"}, options);
}

class StandInPrograms : public ::testing::Test {
 protected:
  StandInPrograms() { system_.InstallStandInPrograms(); }

  TempSystemDirectory system_{false};
};

// A running copy of sleep under a 16-byte file name, one byte more than the
// kernel's command name keeps.
class LongNamedProcess {
 public:
  explicit LongNamedProcess(const std::filesystem::path& folder) : program_(folder / "tamrel-winclient") {
    std::filesystem::copy_file("/bin/sleep", program_);
    std::vector<char*> argv = {const_cast<char*>(program_.c_str()), const_cast<char*>("30"), nullptr};
    if (posix_spawn(&pid_, program_.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~LongNamedProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  LongNamedProcess(const LongNamedProcess&) = delete;
  LongNamedProcess& operator=(const LongNamedProcess&) = delete;

  pid_t Pid() const { return pid_; }

 private:
  std::filesystem::path program_;
  pid_t pid_ = -1;
};

TEST_F(StandInPrograms, TasklistNamesALiveProcessByItsWholeExecutableName) {
  LongNamedProcess process(system_.Path());
  ASSERT_GT(process.Pid(), 0);
  auto result = AskTasklist(process.Pid());
  ASSERT_TRUE(result) << result.error().Message();
  EXPECT_EQ(result->exitCode, 0);
  const std::string row_start = "\"tamrel-winclient.exe\",\"" + std::to_string(process.Pid()) + "\",\"Console\",\"1\",\"";
  EXPECT_TRUE(result->output.starts_with(row_start)) << result->output;
  EXPECT_TRUE(result->output.ends_with(" K\"\r\n")) << result->output;
  EXPECT_EQ(result->output.find("INFO:"), std::string::npos);
}

TEST_F(StandInPrograms, TasklistGivesItsNoticeForAnIdThatIsNoProcess) {
  long pid_max = 0;
  std::ifstream("/proc/sys/kernel/pid_max") >> pid_max;
  ASSERT_GT(pid_max, 0);
  // A thread's ID has a /proc entry of its own but names no process.
  std::latch asked(1);
  pid_t thread_id = 0;
  std::latch started(1);
  std::jthread thread([&] {
    thread_id = static_cast<pid_t>(syscall(SYS_gettid));
    started.count_down();
    asked.wait();
  });
  started.wait();

  const struct {
    const char* name;
    long pid;
  } cases[] = {{"beyond the highest ID", pid_max}, {"a thread, not a process", thread_id}};
  for (const auto& c : cases) {
    auto result = AskTasklist(c.pid);
    ASSERT_TRUE(result) << c.name << ": " << result.error().Message();
    EXPECT_EQ(result->output, kNoTasksLine) << c.name;
    EXPECT_EQ(result->exitCode, 0) << c.name;
  }
  asked.count_down();
}

TEST_F(StandInPrograms, TasklistRefusesWhatItDoesNotAnswer) {
  const std::vector<std::string> cases[] = {
      {"tasklist", "/FI", "IMAGENAME eq sleep.exe", "/NH", "/FO", "CSV"},
      {"tasklist", "/FI", "PID eq 12x", "/FO", "CSV"},
      {"tasklist", "/FI", "PID eq 1", "/FO", "TABLE"},
      {"tasklist", "/FI", "PID eq 1", "/NH", "/V", "/FO", "CSV"},
      {"tasklist", "/FO", "CSV"},
  };
  for (const auto& argv : cases) {
    auto result = RunProcess(argv);
    ASSERT_TRUE(result) << result.error().Message();
    EXPECT_EQ(result->exitCode, 1) << argv[2];
    EXPECT_TRUE(result->errorOutput.starts_with("ERROR: ")) << result->errorOutput;
    EXPECT_EQ(result->output, "");
  }
}

TEST_F(StandInPrograms, Rundll32RecordsTheArgumentsOfEachRun) {
  const auto record = system_.Path() / "rundll32-record";
  setenv(standins::kRundll32RecordVariable, record.c_str(), 1);
  const std::vector<std::string> runs[] = {
      {"url.dll,FileProtocolHandler", "https://example.invalid/a?b=1&c=\"two words\""},
      {"url.dll,FileProtocolHandler", "https://example.invalid/line\nbreak"},
  };
  for (const auto& arguments : runs) {
    std::vector<std::string> argv = {"rundll32"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto result = RunProcess(argv);
    ASSERT_TRUE(result) << result.error().Message();
    EXPECT_EQ(result->exitCode, 0) << result->errorOutput;
  }
  unsetenv(standins::kRundll32RecordVariable);

  std::ifstream lines(record);
  std::string line;
  for (const auto& arguments : runs) {
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(nlohmann::json::parse(line).get<std::vector<std::string>>(), arguments);
  }
  EXPECT_FALSE(std::getline(lines, line)) << "an extra record: " << line;
}

}  // namespace
}  // namespace tamrel::platform
