/*
 * Checks the creation times that OpenProcess and GetProcessTimes report against real Linux
 * processes. A test starts a sleeping child or takes the test process itself, opens it by pid, and
 * joins the two halves of the FILETIME into one 64-bit count of 100 ns units, which it compares
 * with the wall clock or an earlier reading. The handle must outlast the child, and refusals are
 * read back through GetLastError right after the failing call.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/kernel32.h"
#include "platform/processthreadsapi.h"

extern char** environ;

namespace tamrel::platform {
namespace {

std::uint64_t Joined(const FILETIME& time) {
  // Widened before the shift, because shifting a 32-bit value by 32 is undefined. High 1 and low 5
  // give 4294967301.
  return static_cast<std::uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

std::uint64_t WallNowAsFileTime() {
  using namespace std::chrono;
  const auto since1970 = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
  // FILETIME counts from 1601 and the system clock from 1970, so the distance between the two is
  // added in 100 ns units.
  return 116444736000000000ULL + static_cast<std::uint64_t>(since1970);
}

// A child that sleeps until killed, started under program (a path).
class SleepingChild {
 public:
  explicit SleepingChild(const std::string& program) {
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("30"), nullptr};
    started_ = posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0;
  }
  ~SleepingChild() { Stop(); }
  bool started() const { return started_; }
  pid_t pid() const { return pid_; }
  void Stop() {
    // Stop runs again from the destructor after an explicit call. Clearing started_ keeps that
    // second run from signalling a pid that was already reaped and may by then belong to another
    // process.
    if (!started_) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    started_ = false;
  }

 private:
  pid_t pid_ = 0;
  bool started_ = false;
};

struct TimesOf {
  FILETIME creation{}, exit{}, kernel{}, user{};
  BOOL ok = FALSE;
  explicit TimesOf(HANDLE process) { ok = GetProcessTimes(process, &creation, &exit, &kernel, &user); }
};

TEST(ProcessTimesTest, CreationTimeOfANewProcessIsNowAsAFileTime) {
  const std::uint64_t before = WallNowAsFileTime();
  SleepingChild child("/bin/sleep");
  ASSERT_TRUE(child.started());
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(child.pid()));
  ASSERT_NE(process, nullptr);
  TimesOf times(process);
  ASSERT_TRUE(times.ok);
  // Boot time has a resolution of one second, clock ticks of 10 ms.
  const std::uint64_t second = 10000000ULL;
  EXPECT_GE(Joined(times.creation) + 2 * second, before);
  EXPECT_LE(Joined(times.creation), WallNowAsFileTime() + 2 * second);
  EXPECT_EQ(Joined(times.exit), 0u);
  EXPECT_TRUE(CloseHandle(process));
}

TEST(ProcessTimesTest, HandleKeepsNamingItsProcessAndDiesWithCloseHandle) {
  SleepingChild child("/bin/sleep");
  ASSERT_TRUE(child.started());
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(child.pid()));
  ASSERT_NE(process, nullptr);
  const std::uint64_t created = Joined(TimesOf(process).creation);
  HANDLE again = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(child.pid()));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Joined(TimesOf(again).creation), created);
  EXPECT_TRUE(CloseHandle(again));

  // Stop also reaps the child, so its /proc entry is gone and the time has to come from what the
  // handle keeps.
  child.Stop();
  TimesOf afterExit(process);
  ASSERT_TRUE(afterExit.ok);
  EXPECT_EQ(Joined(afterExit.creation), created);

  ASSERT_TRUE(CloseHandle(process));
  EXPECT_FALSE(TimesOf(process).ok);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(ProcessTimesTest, CommandNameWithParenthesesAndBlanks) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tamrel-ptimes-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // The stat file in /proc puts the command name, unescaped, in parentheses. Ending the name at
  // the first closing one would take the 1 and 2 here for fields.
  const std::filesystem::path odd = dir / "a) 1 2 (b";
  std::filesystem::create_symlink("/bin/sleep", odd);
  {
    SleepingChild child(odd.string());
    ASSERT_TRUE(child.started());
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(child.pid()));
    ASSERT_NE(process, nullptr);
    HANDLE own = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(getpid()));
    ASSERT_NE(own, nullptr);
    // The child started after this process, so a misread field would show.
    EXPECT_GE(Joined(TimesOf(process).creation), Joined(TimesOf(own).creation));
    EXPECT_LE(Joined(TimesOf(process).creation), WallNowAsFileTime() + 20000000ULL);
    EXPECT_TRUE(CloseHandle(process));
    EXPECT_TRUE(CloseHandle(own));
  }
  std::filesystem::remove_all(dir);
}

TEST(ProcessTimesTest, RefusalsAsWindowsGivesThem) {
  // Cleared first so that an error code left by an earlier call cannot pass for this one.
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Beyond pid_max (at most 2^22), so no process has it.
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0x7FFFFFF0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // Opening with no rights succeeds; the refusal comes when the times are asked for.
  HANDLE noQuery = OpenProcess(0, FALSE, static_cast<DWORD>(getpid()));
  ASSERT_NE(noQuery, nullptr);
  EXPECT_FALSE(TimesOf(noQuery).ok);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(CloseHandle(noQuery));
}

}  // namespace
}  // namespace tamrel::platform
