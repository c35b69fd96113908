#include "cmd/tamrel-winclient/gui/gui_power.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "cmd/tamrel-winclient/gui/gui_tasks.h"
#include "cmd/tamrel-winclient/winnet/network_identity.h"

namespace tamrel::winclient {

const base::Error errSuspendProbeUnfinished = base::NewError("the network probe at suspend did not finish in time");

namespace {

// The probe's answer, handed from its task to whoever still waits for it.
struct probeOutcome {
  std::mutex mu;
  std::condition_variable answered;
  std::optional<base::Result<networkIdentity>> result;  // mu
};

// Runs probe on a task of its own and waits for it at most bound; a late
// answer is dropped, and its absence is an error.
base::Result<networkIdentity> probeWithin(const guiNetworkProbe& probe, std::chrono::milliseconds bound) {
  auto outcome = std::make_shared<probeOutcome>();
  startGuiTask([outcome, probe] {
    base::Result<networkIdentity> result = probe();
    std::lock_guard lock(outcome->mu);
    outcome->result = std::move(result);
    outcome->answered.notify_all();
  });
  std::unique_lock lock(outcome->mu);
  if (!outcome->answered.wait_for(lock, bound, [&] { return outcome->result.has_value(); })) {
    return base::Fail(errSuspendProbeUnfinished);
  }
  return *outcome->result;
}

// A failed probe on either side counts as a change: reconnecting is the
// safe side when nobody can tell.
bool networkChanged(const networkIdentity& before, const base::Error& beforeErr,
                    const base::Result<networkIdentity>& after) {
  return beforeErr || !after || *after != before;
}

void onSuspend(guiApp& app, const guiPowerHooks& hooks) {
  bool connected = false;
  {
    std::lock_guard lock(app.mu);
    connected = app.fsm.phase == guiPhaseConnected;
    app.suspendPrevConnected = connected;
    app.suspendMarked = true;
    app.suspendIdent = {};
    app.suspendIdentErr = {};
  }
  if (!connected) return;
  base::Result<networkIdentity> identity = probeWithin(hooks.probe, hooks.suspendBound);
  std::lock_guard lock(app.mu);
  if (identity) {
    app.suspendIdent = std::move(*identity);
  } else {
    app.suspendIdentErr = identity.error();
  }
}

void onResume(guiApp& app, const guiPowerHooks& hooks) {
  bool marked = false;
  bool wasConnected = false;
  networkIdentity before;
  base::Error beforeErr;
  {
    std::lock_guard lock(app.mu);
    marked = app.suspendMarked;
    wasConnected = app.suspendPrevConnected;
    before = app.suspendIdent;
    beforeErr = app.suspendIdentErr;
    // Windows may send both resume events for one wake: the second finds
    // the mark cleared.
    app.suspendMarked = false;
  }
  if (!marked || !wasConnected) return;
  startGuiTask([&app, probe = hooks.probe, before = std::move(before), beforeErr = std::move(beforeErr)] {
    // A full slot already tells the sink; one reconnect is enough.
    if (networkChanged(before, beforeErr, probe())) app.resumeKick.offer(true);
  });
}

}  // namespace

guiPowerHooks defaultPowerHooks() { return guiPowerHooks{.probe = currentNetworkIdentity}; }

void onPowerBroadcast(guiApp& app, platform::WPARAM event) { onPowerBroadcast(app, event, defaultPowerHooks()); }

void onPowerBroadcast(guiApp& app, platform::WPARAM event, const guiPowerHooks& hooks) {
  switch (event) {
    case pbtApmSuspend:
      onSuspend(app, hooks);
      break;
    case pbtApmResumeSuspend:
    case pbtApmResumeAutomatic:
      onResume(app, hooks);
      break;
    default:
      break;
  }
}

}  // namespace tamrel::winclient
