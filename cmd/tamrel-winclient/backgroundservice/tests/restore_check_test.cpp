// The service's two looks at the run-state record in a temporary state
// directory, with real processes as the records' owners: this test, a
// child that keeps running and one that has ended.
#include "cmd/tamrel-winclient/backgroundservice/restore_check.h"

#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.h"
#include "cmd/tamrel-winclient/clientcore/process_checks.h"
#include "cmd/tamrel-winclient/session/connect_errors.h"
#include "cmd/tamrel-winclient/session/run_state_store.h"
#include "cmd/tamrel-winclient/session/tests/run_state_fixture.h"
#include "cmd/tamrel-winclient/winnet/process_identity.h"
#include "cmd/tamrel-winclient/winnet/state_dir_lock.h"
#include "cmd/tamrel-winclient/winnet/tests/child_process.h"
#include "platform/tests/drive_root_fixture.h"
#include "platform/winhost/testsupport/simulated_host.h"

namespace tamrel::winclient {
namespace {

using platform::testing::ScopedHandle;
using testing::childProcess;

constexpr const char* kStateDir = "C:\\Users\\ana\\AppData\\Local\\Tamrel\\winclient";
constexpr const char* kLockFile = "C:\\Users\\ana\\AppData\\Local\\Tamrel\\winclient\\lifecycle.lock";

// A run's record, owned by process pid as that run would have written it.
WinRunState runOf(int pid) {
  WinRunState record = testsupport::runningRecord();
  record.PID = pid;
  record.Exe = processImageName(pid);
  record.ProcessCreated = processCreated(pid).value_or(0);
  return record;
}

WinRunState restored(WinRunState record) {
  record.NetworkRestored = true;
  return record;
}

WinRunState failureMarker() {
  WinRunState marker;
  marker.State = std::string(winStateError);
  marker.Reason = "lease refused";
  return marker;
}

// Collects the process logger's lines while it lives.
class capturedLog {
 public:
  capturedLog() : previous_(base::SetLogSink([this](std::string_view line) { lines_.emplace_back(line); })) {}
  ~capturedLog() { base::SetLogSink(previous_); }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
  base::LogSink previous_;
};

// The simulated host answers the process list that owner checks read.
class RestoreCheckTest : public platform::testing::DriveRootTest {
 protected:
  void Save(const WinRunState& record) {
    base::Error err = SaveWinRunState(kStateDir, record);
    ASSERT_FALSE(err) << err.Message();
  }

  std::optional<WinRunState> Load() {
    auto loaded = LoadWinRunState(kStateDir);
    EXPECT_TRUE(loaded) << loaded.error().Message();
    return loaded ? *loaded : std::nullopt;
  }

  void WriteUnreadableRecord() {
    std::filesystem::create_directories(LinuxPath(kStateDir));
    WriteText(std::string(kStateDir) + "\\state.json", "{\"pid\": ");
  }

  // Another handle that shares nothing keeps the lock file from being
  // opened, the way a foreign holder of it does.
  ScopedHandle HoldLockFile() {
    auto unlock = lockWinStateDir(kStateDir);
    EXPECT_TRUE(unlock) << unlock.error().Message();
    if (unlock) (*unlock)();
    return ScopedHandle(Open(kLockFile, platform::GENERIC_READ | platform::GENERIC_WRITE, 0, platform::OPEN_EXISTING));
  }

  platform::winhost::testsupport::SimulatedHost host_;
};

enum class outcome { restored, incomplete };

struct restoreCase {
  const char* name;
  std::optional<WinRunState> record;
  bool joined;
  bool clearIdleError;
  outcome want;
  bool kept;
  winOwnerJudge judge = [](const WinRunState& record) { return judgeWinOwner(record); };
};

TEST_F(RestoreCheckTest, JudgesTheRecordByItsOwnerAndWhatItLists) {
  childProcess live({"sleep", "30"});
  childProcess ended({"true"});
  ended.Wait();
  const int self = getpid();
  WinRunState ownRun = runOf(self);
  ASSERT_FALSE(ownRun.Exe.empty());
  ASSERT_NE(ownRun.ProcessCreated, 0u);
  WinRunState liveRun = runOf(live.pid());
  ASSERT_FALSE(liveRun.Exe.empty());
  WinRunState deadRun = testsupport::runningRecord();
  deadRun.PID = ended.pid();
  WinRunState ownRunUnrecorded = ownRun;
  ownRunUnrecorded.Exe.clear();
  WinRunState liveRunUnverifiable = liveRun;
  liveRunUnverifiable.ProcessCreated = 0;
  WinRunState markerListingRoutes = failureMarker();
  markerListingRoutes.Routes = {"0.0.0.0/1"};

  const restoreCase cases[] = {
      {"no record", std::nullopt, false, true, outcome::restored, false},
      {"restored record without owner", restored(failureMarker()), false, false, outcome::restored, false},
      {"dead owner's restored record", restored(deadRun), false, false, outcome::restored, false},
      {"dead owner's unrestored record", deadRun, true, true, outcome::incomplete, true},
      {"failure marker kept for the front end", failureMarker(), false, false, outcome::restored, true},
      {"failure marker cleared by a disconnect", failureMarker(), false, true, outcome::restored, false},
      {"error record that lists routes", markerListingRoutes, false, true, outcome::incomplete, true},
      {"live other owner, even restored", restored(liveRun), true, true, outcome::incomplete, true},
      {"live other owner of unverifiable identity", restored(liveRunUnverifiable), true, true, outcome::incomplete,
       true},
      {"live owner the judge finds dead", restored(liveRun), false, false, outcome::restored, false,
       [](const WinRunState&) { return winOwnerVerdict::dead; }},
      {"own joined run, restored", restored(ownRun), true, false, outcome::restored, false},
      {"own joined run, not restored", ownRun, true, true, outcome::incomplete, true},
      {"own run not joined", restored(ownRun), false, true, outcome::incomplete, true},
      {"own PID joined, identity not recorded", restored(ownRunUnrecorded), true, true, outcome::incomplete, true},
  };
  for (const restoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    base::Error removed = RemoveWinRunState(kStateDir);
    ASSERT_FALSE(removed) << removed.Message();
    if (c.record) Save(*c.record);

    const base::Error err = confirmServiceRestored(kStateDir, c.joined, c.clearIdleError, c.judge);

    if (c.want == outcome::restored) {
      EXPECT_FALSE(err) << err.Message();
    } else {
      EXPECT_EQ(err, errWinRecoveryIncomplete) << err.Message();
    }
    const std::optional<WinRunState> after = Load();
    if (c.kept) {
      EXPECT_EQ(after, c.record);
    } else {
      EXPECT_FALSE(after);
    }
  }
}

TEST_F(RestoreCheckTest, ALockOrLoadFailureIsTheResultAndTheRecordStays) {
  Save(failureMarker());
  {
    ScopedHandle held = HoldLockFile();
    ASSERT_TRUE(held.valid());
    auto refused = lockWinStateDir(kStateDir);
    ASSERT_FALSE(refused);

    const base::Error err = confirmServiceRestored(kStateDir, false, true);

    EXPECT_EQ(err.Message(), refused.error().Message());
    EXPECT_EQ(Load(), failureMarker());
  }

  WriteUnreadableRecord();
  const base::Error err = confirmServiceRestored(kStateDir, false, true);
  EXPECT_TRUE(err);
  EXPECT_FALSE(base::Is(err, errWinRecoveryIncomplete)) << err.Message();
  EXPECT_EQ(ReadText(std::string(kStateDir) + "\\state.json"), "{\"pid\": ");
}

struct reportCase {
  const char* name;
  std::optional<WinRunState> before;
  // The record afterwards; none: as before.
  std::function<std::optional<WinRunState>(const std::optional<WinRunState>&)> merged;
};

TEST_F(RestoreCheckTest, AFailureIsWrittenIntoTheRecordOfNoOtherProcess) {
  const base::Error failure = base::Wrap(base::NewError("lease refused"), "connect failed");
  childProcess live({"sleep", "30"});
  const WinRunState liveRun = runOf(live.pid());
  const WinRunState ownRun = runOf(getpid());
  WinRunState oldMarker = failureMarker();
  oldMarker.Reason = "an earlier failure";

  auto asError = [&](const std::optional<WinRunState>& before) {
    std::optional<WinRunState> want = before.value_or(WinRunState{});
    want->State = std::string(winStateError);
    want->Reason = failure.Message();
    want->Transport.clear();  // the file keeps the carrier only while running
    return want;
  };
  const reportCase cases[] = {
      {"no record: a new failure marker", std::nullopt, asError},
      {"this process's record", ownRun, asError},
      {"an earlier failure marker", oldMarker, asError},
      {"another live process's record", liveRun, nullptr},
  };
  for (const reportCase& c : cases) {
    SCOPED_TRACE(c.name);
    base::Error removed = RemoveWinRunState(kStateDir);
    ASSERT_FALSE(removed) << removed.Message();
    if (c.before) Save(*c.before);
    // As the file holds it, which is what the report starts from.
    const std::optional<WinRunState> stored = Load();
    capturedLog log;

    reportConnectionFailure(kStateDir, failure);

    std::optional<WinRunState> after = Load();
    if (!c.merged) {
      EXPECT_EQ(after, stored);
    } else {
      ASSERT_TRUE(after);
      EXPECT_NE(after->UpdatedAt, base::WallTime{});
      std::optional<WinRunState> want = c.merged(stored);
      want->UpdatedAt = after->UpdatedAt;
      EXPECT_EQ(after, want);
    }
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST_F(RestoreCheckTest, AFailureReportThatCannotLockOrReadLeavesTheRecord) {
  const base::Error failure = base::NewError("lease refused");
  Save(failureMarker());
  {
    ScopedHandle held = HoldLockFile();
    ASSERT_TRUE(held.valid());
    capturedLog log;

    reportConnectionFailure(kStateDir, failure);

    EXPECT_EQ(log.lines(), std::vector<std::string>{"tamrel/service: 无法取得状态写锁，保留现有状态"});
    EXPECT_EQ(Load(), failureMarker());
  }

  WriteUnreadableRecord();
  capturedLog log;
  reportConnectionFailure(kStateDir, failure);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(ReadText(std::string(kStateDir) + "\\state.json"), "{\"pid\": ");
}

}  // namespace
}  // namespace tamrel::winclient
