// The pieces of a chain attempt that its steps share: the checkpoint, the
// failed-bootstrap ending and the lease road that turns the control plane's
// material into the attempt's configuration.
#pragma once

#include <chrono>
#include <string>

#include "base/error.h"
#include "cmd/tamrel-winclient/clientcore/config.h"
#include "cmd/tamrel-winclient/connect/attempt_settlement.h"
#include "cmd/tamrel-winclient/connect/run_channels.h"
#include "cmd/tamrel-winclient/connect/session_sink.h"
#include "cmd/tamrel-winclient/session/attempt_budget.h"
#include "cmd/tamrel-winclient/session/dataplane_diagnostic.h"
#include "wintun/bootstrap.h"

namespace tamrel::winclient {

// A waiting signal (taken out) gives errConnectCancelled, an expired budget
// the time-out error; neither tells the sink.
base::Error attemptCheckpoint(winSignalChannel& signals, const attemptBudget& budget);

// The budget's time left; zero or less once it expired.
std::chrono::nanoseconds budgetLeft(const attemptBudget& budget);

// Marks the bootstrap failed with err (unless it already stopped or failed)
// and tells the sink the stage once; gives err back.
base::Error finishFail(wintun::Machine& machine, base::Error err, sessionSink& sink);

// What the attempt was given besides its configuration.
struct attemptScope {
  wintun::Machine& machine;
  sessionSink& sink;
  winSignalChannel& signals;
  const attemptBudget& budget;
  winDataPlaneDiagnostic& diagnostic;
  attemptSettlement& settlement;
};

struct leaseRoadResult {
  Config merged;
  LeaseMaterial material;
  std::string deviceRef;
};

// The lease for a configuration that names no server: the merged
// configuration with its server normalised. The lease reference goes to the
// settlement as soon as there is one.
base::Result<leaseRoadResult> takeLeaseRoad(const Config& config, attemptScope& scope);

}  // namespace tamrel::winclient
