// The owned session: the last stage of a connect attempt. It takes over the
// open adapter, packet session and connected bridge, records the run before
// every network change, configures the adapter, routes and DNS, attaches the
// data plane, publishes "running", blocks in the sink's Wait, and restores
// every change on its way out.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "bridge/session.h"
#include "cmd/tamrel-winclient/clientcore/config.h"
#include "cmd/tamrel-winclient/connect/run_channels.h"
#include "cmd/tamrel-winclient/connect/session_sink.h"
#include "cmd/tamrel-winclient/session/attempt_budget.h"
#include "cmd/tamrel-winclient/session/dataplane_diagnostic.h"
#include "cmd/tamrel-winclient/session/lease_renewal.h"
#include "cmd/tamrel-winclient/session/run_state.h"
#include "wintun/adapter.h"
#include "wintun/bootstrap.h"
#include "wintun/session.h"

namespace tamrel::winclient {

// Everything the attempt hands over; from the call on the session owns
// adapter, packet session and bridge.
struct ownedSessionInputs {
  Config config;  // merged with the lease material
  sessionSink& sink;
  wintun::Machine& machine;
  std::shared_ptr<bridge::Bridge> bridge;
  wintun::Adapter adapter;
  std::unique_ptr<wintun::Session> session;
  std::string addressCIDR;  // the tunnel address
  networkIdentity physical; // empty: no routes, no identity checks
  std::string leaseRef;
  std::string deviceRef;
  std::optional<leaseRenewalOrchestrator> renewal;
  winSignalChannel& signals;
  attemptBudget budget;
  winDataPlaneDiagnostic& diagnostic;
};

base::Error runOwnedWinSession(ownedSessionInputs inputs);

}  // namespace tamrel::winclient
