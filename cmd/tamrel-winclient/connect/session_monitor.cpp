// The session's monitor: on every tick, the lease's renewal advice and the
// owner's stop request; every identity interval, the physical network and,
// while the default route is taken over, the exemption routes.
#include "base/clock.h"
#include "cmd/tamrel-winclient/clientcore/logging.h"
#include "cmd/tamrel-winclient/connect/owned_session_run.h"
#include "cmd/tamrel-winclient/session/connect_errors.h"
#include "cmd/tamrel-winclient/winnet/stop_request.h"

namespace tamrel::winclient {

// The predicate is constantly false, so neither a notify nor a spurious wakeup ends the wait: only
// the deadline or a stop request does. A stop that coincides with the deadline still gives false.
bool waitUntil(std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any wake;
  std::unique_lock lock(mu);
  wake.wait_until(lock, stop, deadline, [] { return false; });
  return !stop.stop_requested();
}

winSessionTicker::winSessionTicker(std::chrono::nanoseconds period)
    : period_(period), next_(std::chrono::steady_clock::now() + period) {}

bool winSessionTicker::waitNext(std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
  // Ticks already missed are dropped and the rhythm kept: with a period of 1 s, next_ at 10 s and
  // now at 12.5 s, the next tick is at 13 s. The period must be positive, or this loop could not
  // catch up. next_ has no lock, and the teardown waits on the same ticker, so the monitor must be
  // joined before that.
  const auto now = std::chrono::steady_clock::now();
  while (next_ < now) next_ += period_;
  if (next_ > deadline) {
    // next_ stays as it is here, so a later call with a later deadline can still get this tick.
    waitUntil(deadline, stop);
    return false;
  }
  if (!waitUntil(next_, stop)) return false;
  next_ += period_;
  return true;
}

void ownedWinSessionRun::monitorTask(std::stop_token stop) {
  // An exception leaving a thread's function would terminate the process; here it becomes a
  // session failure.
  try {
    monitorLoop(stop);
  } catch (...) {
    fail(errWinMonitor);
  }
}

void ownedWinSessionRun::monitorLoop(std::stop_token stop) {
  const leaseRenewalOrchestrator* renewal = in.renewal ? &*in.renewal : nullptr;
  // Due at once, so the first tick already checks the network.
  auto identityDue = std::chrono::steady_clock::now();
  while (ticker.waitNext(std::chrono::steady_clock::time_point::max(), stop)) {
    if (renewalAction action = Tick(renewal, base::RealClock().WallNow()); action != renewalNone) {
      logf("tamrel/winclient: 续租骨架决策 {}", renewalActionName(action));
    }

    auto requested = winFileStopRequested(rt.dir, rt.st.OwnerToken, in.sink.serviceOwned());
    if (!requested) {
      fail(base::Join({errWinMonitor, requested.error()}, ": "));
      return;
    }
    if (*requested) {
      fail({});
      return;
    }

    if (std::chrono::steady_clock::now() < identityDue) continue;
    monitorPhase.store(winMonitorNetwork);
    if (base::Error err = identityCheck()) {
      // Stored before fail(), which moves err away and may wake the run.
      monitorNetworkErr = err;
      fail(std::move(err));
      return;
    }
    if (takesDefault) {
      monitorPhase.store(winMonitorRoutes);
      if (base::Error err = applier()) {
        fail(base::Join({errWinRouteSync, err}, ": "));
        return;
      }
    }
    monitorPhase.store(winMonitorIdle);
    // Counted from the end of the checks, so slow ones are not followed at once by another round.
    identityDue = std::chrono::steady_clock::now() + tuning.identityInterval;
  }
}

}  // namespace tamrel::winclient
