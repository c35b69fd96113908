#include "cmd/tamrel-winclient/winnet/owner_liveness.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cmd/tamrel-winclient/clientcore/process_checks.h"
#include "cmd/tamrel-winclient/winnet/process_identity.h"
#include "cmd/tamrel-winclient/winnet/tests/child_process.h"
#include "platform/winhost/testsupport/simulated_host.h"

namespace tamrel::winclient {
namespace {

using platform::winhost::testsupport::SimulatedHost;
using testing::childProcess;

constexpr int kPID = 4242;
constexpr std::uint64_t kCreated = 133000000000000000ULL;

WinRunState recordOf(std::string exe, std::uint64_t created) {
  WinRunState st;
  st.PID = kPID;
  st.Exe = std::move(exe);
  st.ProcessCreated = created;
  st.OwnerToken = "00112233445566778899aabbccddeeff";
  return st;
}

struct probeCase {
  const char* name;
  WinRunState record;
  std::vector<bool> alive;  // successive answers; the last one repeats
  std::string image;
  base::Result<std::uint64_t> created;
  winOwnerVerdict want;
};

TEST(JudgeWinOwner, TellsDeadSameAndUnverifiableOwners) {
  const base::Error unreadable = base::NewError("access denied");
  const probeCase cases[] = {
      {"no such process", recordOf("tamrel-winclient.exe", kCreated), {false}, "", kCreated, winOwnerVerdict::dead},
      {"same program and creation time",
       recordOf("tamrel-winclient.exe", kCreated),
       {true},
       "TAMREL-WINCLIENT.EXE",
       kCreated,
       winOwnerVerdict::sameOwner},
      {"another program under the PID",
       recordOf("tamrel-winclient.exe", kCreated),
       {true},
       "sleep.exe",
       kCreated,
       winOwnerVerdict::dead},
      {"restarted under the PID",
       recordOf("tamrel-winclient.exe", kCreated),
       {true},
       "tamrel-winclient.exe",
       kCreated + 1,
       winOwnerVerdict::dead},
      {"image name unreadable",
       recordOf("tamrel-winclient.exe", kCreated),
       {true},
       "",
       kCreated,
       winOwnerVerdict::unverifiable},
      {"ended while its name was read",
       recordOf("tamrel-winclient.exe", kCreated),
       {true, false},
       "",
       kCreated,
       winOwnerVerdict::dead},
      {"creation time unreadable",
       recordOf("tamrel-winclient.exe", kCreated),
       {true},
       "tamrel-winclient.exe",
       base::Fail(unreadable),
       winOwnerVerdict::unverifiable},
      {"ended while its creation time was read",
       recordOf("tamrel-winclient.exe", kCreated),
       {true, false},
       "tamrel-winclient.exe",
       base::Fail(unreadable),
       winOwnerVerdict::dead},
      {"record without program name",
       recordOf("", kCreated),
       {true},
       "tamrel-winclient.exe",
       kCreated,
       winOwnerVerdict::unverifiable},
      {"record without creation time",
       recordOf("tamrel-winclient.exe", 0),
       {true},
       "tamrel-winclient.exe",
       kCreated,
       winOwnerVerdict::unverifiable},
  };
  for (const probeCase& c : cases) {
    std::size_t asked = 0;
    winProcessProbes probes{
        .alive =
            [&](int pid) {
              EXPECT_EQ(pid, kPID);
              return c.alive[std::min(asked++, c.alive.size() - 1)];
            },
        .imageName = [&](int) { return c.image; },
        .created = [&](int) { return c.created; },
    };
    EXPECT_EQ(judgeWinOwner(c.record, probes), c.want) << c.name;
  }
}

// The record a run of process pid would write.
WinRunState recordOfProcess(int pid) {
  WinRunState st;
  st.PID = pid;
  st.Exe = processImageName(pid);
  base::Result<std::uint64_t> created = processCreated(pid);
  EXPECT_TRUE(created) << created.error().Message();
  st.ProcessCreated = created.value_or(0);
  st.OwnerToken = "00112233445566778899aabbccddeeff";
  return st;
}

TEST(JudgeWinOwner, OnThisHostsProcesses) {
  SimulatedHost host;
  WinRunState ours = recordOfProcess(getpid());
  ASSERT_FALSE(ours.Exe.empty());
  childProcess sleeper({"sleep", "30"});
  childProcess ended({"true"});
  ended.Wait();

  WinRunState reusedByOtherProgram = recordOfProcess(sleeper.pid());
  reusedByOtherProgram.Exe = ours.Exe;
  WinRunState restartedUnderPID = ours;
  restartedUnderPID.ProcessCreated += 1;
  WinRunState gone = ours;
  gone.PID = ended.pid();

  EXPECT_EQ(judgeWinOwner(ours), winOwnerVerdict::sameOwner);
  EXPECT_EQ(judgeWinOwner(recordOfProcess(sleeper.pid())), winOwnerVerdict::sameOwner);
  EXPECT_EQ(judgeWinOwner(reusedByOtherProgram), winOwnerVerdict::dead);
  EXPECT_EQ(judgeWinOwner(restartedUnderPID), winOwnerVerdict::dead);
  EXPECT_EQ(judgeWinOwner(gone), winOwnerVerdict::dead);
}

}  // namespace
}  // namespace tamrel::winclient
