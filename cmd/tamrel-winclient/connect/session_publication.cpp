// The publication of a running session into its run state, and the task
// that repeats it: the record on disk follows the bridge, and a bridge that
// ended or moved out from under its pin is found here.
#include "base/clock.h"
#include "cmd/tamrel-winclient/connect/owned_session_run.h"
#include "cmd/tamrel-winclient/session/bridge_snapshot.h"
#include "cmd/tamrel-winclient/session/connect_errors.h"
#include "cmd/tamrel-winclient/session/win_stats.h"
#include "cmd/tamrel-winclient/winnet/session_glue.h"

namespace tamrel::winclient {

// Returns an error only for a bridge that fails its check or a save that fails. A busy route lock
// is no error: the state stays unpublished until a later call.
base::Error ownedWinSessionRun::publish(bool blocking) {
  const winBridgeSnapshot snap = sessionSnapshot(*in.bridge);
  const int phase = static_cast<int>(monitorPhase.load());
  if (base::Error err = bridgeCheck(snap.stats)) {
    in.diagnostic.sample(snap.stats, snap.bytesIn, snap.bytesOut, counts.get(), phase, "terminal");
    return err;
  }

  winStatsPublication published = publishWinStats(routeSync->lock, blocking, [&]() -> base::Error {
    // The record is changed in a copy and saved first; rt.st takes the telemetry fields over only
    // after that, so a failed save leaves the state in memory as it was.
    WinRunState next = rt.st;
    applyWinBridgeTelemetry(next, snap.stats, snap.bytesIn, snap.bytesOut);
    next.UpdatedAt = base::RealClock().WallNow();
    if (base::Error err = rt.ops.save(rt.dir, next)) return err;
    rt.st.State = next.State;
    rt.st.UpdatedAt = next.UpdatedAt;
    rt.st.BytesIn = next.BytesIn;
    rt.st.BytesOut = next.BytesOut;
    rt.st.SessionID = next.SessionID;
    rt.st.VirtualIP = next.VirtualIP;
    rt.st.Transport = next.Transport;
    if (next.State == winStateRunning && !next.Transport.empty()) {
      in.diagnostic.markConnect(milestoneRunningPublished);
    }
    return {};
  });

  const std::string_view word = published.published ? "saved" : published.err ? "failed" : "route_lock_busy";
  in.diagnostic.sample(snap.stats, snap.bytesIn, snap.bytesOut, counts.get(), phase, word);
  if (published.err) return base::Join({errWinStatsPublish, published.err}, ": ");
  return {};
}

void ownedWinSessionRun::fail(base::Error err) {
  // Both tasks may fail; the first error wins and later ones are dropped.
  std::call_once(failureOnce, [&] { failures.offer(std::move(err)); });
}

void ownedWinSessionRun::statisticsTask(std::stop_token stop) {
  try {
    auto next = std::chrono::steady_clock::now() + tuning.statsInterval;
    // Steps from the planned time, not from the end of publish(): at an interval of 1 s, a
    // publication running from 1 s to 3.5 s is followed at once by those due at 2 s and 3 s.
    while (waitUntil(next, stop)) {
      // Does not wait for the route lock, so a route change in progress cannot hold this task up.
      if (base::Error err = publish(false)) {
        fail(std::move(err));
        return;
      }
      next += tuning.statsInterval;
    }
  } catch (...) {
    fail(errWinStatsPublish);
  }
}

void ownedWinSessionRun::startTasks() {
  statistics = std::thread([this, stop = stop.get_token()] { statisticsTask(stop); });
  monitor = std::thread([this, stop = stop.get_token()] { monitorTask(stop); });
}

void ownedWinSessionRun::endTasks() {
  // Wakes both tasks from their waits; joining first would block. The joinable tests allow a call
  // before startTasks() or a second one. Neither task may call this, as it would join itself.
  stop.request_stop();
  if (statistics.joinable()) statistics.join();
  if (monitor.joinable()) monitor.join();
}

}  // namespace tamrel::winclient
