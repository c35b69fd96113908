// How a running owned session ends by itself: a bridge that stopped under
// it and a record that could not be saved end it at the next publication
// (and the host is restored all the same), while a publication that meets
// an exemption-route sync holding the route-sync lock is only skipped. Each
// session runs against the test tunnel server on loopback in a network
// namespace of its own, with the operation table planted per case. A
// release that outlasts its budget is given up on, and goes on by itself.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "cmd/tamrel-winclient/connect/tests/owned_session_fixture.h"
#include "cmd/tamrel-winclient/session/connect_errors.h"
#include "cmd/tamrel-winclient/session/win_bridge_failure.h"

namespace tamrel::winclient {
namespace {

// Bounds every wait of a case for something the session is to do; a
// healthy session does each within a few ticks.
constexpr std::chrono::seconds kEventBound{5};

// A one-way mark that a thread can wait for.
class mark {
 public:
  void set() {
    {
      std::lock_guard lock(mu_);
      set_ = true;
    }
    changed_.notify_all();
  }
  bool isSet() {
    std::lock_guard lock(mu_);
    return set_;
  }
  // Whether the mark was set within kEventBound.
  bool waitSet() {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kEventBound, [this] { return set_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool set_ = false;
};

using waitFunction = std::function<base::Error(bridge::Bridge&, winFailureChannel&, winSignalChannel&)>;

class scriptedWaitSink final : public quietSink {
 public:
  waitFunction wait;
  bool connected = false;

  void Connected(const sessionInfo&) override { connected = true; }
  base::Error Wait(bridge::Bridge& bridge, winFailureChannel& failures, winSignalChannel& signals) override {
    return wait(bridge, failures, signals);
  }
};

// Each case scripts the sink's wait and plants its operations.
class OwnedSessionEnding : public OwnedSessionFixture {
 protected:
  void Run(const ownedSessionCase& c) { RunSession(c, sink_); }

  scriptedWaitSink sink_;
};

ownedSessionTuning quickPublications() {
  ownedSessionTuning quick;
  quick.tick = std::chrono::milliseconds(10);
  quick.statsInterval = std::chrono::milliseconds(20);
  quick.identityInterval = std::chrono::milliseconds(10);
  return quick;
}

TEST_F(OwnedSessionEnding, ABridgeThatStoppedByItselfEndsTheSessionAtTheNextPublication) {
  sink_.wait = [](bridge::Bridge& bridge, winFailureChannel& failures, winSignalChannel& signals) {
    base::IgnoreError(bridge.Stop(), "the case is the bridge stopping under a running session");
    return waitForSessionEnd(failures, signals);
  };
  Run({.routes = {}, .tuning = quickPublications()});
  if (HasFatalFailure() || IsSkipped()) return;
  ASSERT_TRUE(sink_.connected);
  const auto* failure = base::As<winBridgeFailure>(result_);
  ASSERT_NE(failure, nullptr) << result_.Message();
  EXPECT_EQ(failure->code, "bridge_stopped");
  EXPECT_EQ(result_.Message(), "bridge exited; restoring network (bridge_stopped)");
  ExpectRestored();
}

TEST_F(OwnedSessionEnding, ASaveFailureAtAPeriodicPublicationEndsTheSession) {
  const base::Error diskFull = base::NewError("the disk is full");
  std::atomic<bool> armed{false};
  std::atomic<int> failedSaves{0};
  // Only the session's own publications save once it runs: without routes
  // there is no exemption sync.
  plant_ = [&](winRuntimeOps ops) {
    ops.save = [&, save = ops.save](const std::string& dir, const WinRunState& state) {
      if (armed.exchange(false)) {
        ++failedSaves;
        return diskFull;
      }
      return save(dir, state);
    };
    return ops;
  };
  sink_.wait = [&](bridge::Bridge&, winFailureChannel& failures, winSignalChannel& signals) {
    armed = true;
    return waitForSessionEnd(failures, signals);
  };
  Run({.routes = {}, .tuning = quickPublications()});
  if (HasFatalFailure() || IsSkipped()) return;
  ASSERT_TRUE(sink_.connected);
  EXPECT_EQ(failedSaves.load(), 1);
  EXPECT_TRUE(base::Is(result_, errWinStatsPublish)) << result_.Message();
  EXPECT_TRUE(base::Is(result_, diskFull)) << result_.Message();
  ExpectRestored();
}

TEST_F(OwnedSessionEnding, APublicationMeetingAnExemptionSyncIsSkippedAndTheSessionGoesOn) {
  // The monitor is the only caller of the network probe once the session
  // runs; its exemption sync saves under the route-sync lock, and that save
  // is held until a periodic publication found the lock busy.
  std::atomic<bool> armed{false};
  std::mutex monitorMu;
  std::optional<std::thread::id> monitor;
  auto isMonitor = [&] {
    std::lock_guard lock(monitorMu);
    return monitor == std::this_thread::get_id();
  };
  mark syncHeld, busySeen, savedAfterwards;
  plant_ = [&](winRuntimeOps ops) {
    ops.network = [&, probe = ops.network] {
      if (armed) {
        std::lock_guard lock(monitorMu);
        monitor = std::this_thread::get_id();
      }
      return probe();
    };
    ops.save = [&, save = ops.save](const std::string& dir, const WinRunState& state) {
      if (armed && isMonitor() && !syncHeld.isSet()) {
        syncHeld.set();
        const auto deadline = std::chrono::steady_clock::now() + kEventBound;
        while (DiagnosticText().find("\"route_lock_busy\"") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (DiagnosticText().find("\"route_lock_busy\"") != std::string::npos) busySeen.set();
      } else if (busySeen.isSet() && !isMonitor()) {
        savedAfterwards.set();
      }
      return save(dir, state);
    };
    return ops;
  };
  sink_.wait = [&](bridge::Bridge&, winFailureChannel& failures, winSignalChannel&) -> base::Error {
    armed = true;
    // A publication that ended the session instead of skipping is its result.
    savedAfterwards.waitSet();
    return failures.take().value_or(base::Error{});
  };
  Run({.routes = {"0.0.0.0/0"}, .tuning = quickPublications(), .diagnostic = true});
  if (HasFatalFailure() || IsSkipped()) return;
  ASSERT_TRUE(sink_.connected);
  EXPECT_TRUE(syncHeld.isSet()) << "no exemption sync ran while the session was up";
  EXPECT_TRUE(busySeen.isSet()) << "no publication met the busy lock";
  EXPECT_TRUE(savedAfterwards.isSet()) << "the publications did not resume";
  EXPECT_FALSE(result_) << result_.Message();
  ExpectRestored();
}

TEST_F(OwnedSessionEnding, AReleaseThatOutlastsItsBudgetKeepsWhatItClosesAfterTheSessionReturned) {
  sink_.wait = [](bridge::Bridge&, winFailureChannel&, winSignalChannel&) { return base::Error{}; };
  ownedSessionTuning tuning = quickPublications();
  // No release is quick enough for a zero budget, and nothing is retried:
  // the session returns while its release still runs.
  tuning.cleanup.stepBudget = std::chrono::nanoseconds::zero();
  tuning.cleanup.retryBudget = std::chrono::nanoseconds::zero();
  Run({.routes = {}, .tuning = tuning});
  if (HasFatalFailure() || IsSkipped()) return;
  EXPECT_TRUE(base::Is(result_, errWinDeviceReleaseTimeout)) << result_.Message();
  // The late release holds the bridge, the device and the adapter until it
  // is done with them; the bridge goes last of the three's owners.
  const auto deadline = std::chrono::steady_clock::now() + kEventBound;
  while (!bridge_.expired() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(bridge_.expired()) << "the late release never ended";
}

}  // namespace
}  // namespace tamrel::winclient
