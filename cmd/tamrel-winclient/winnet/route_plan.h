// The route plan of a session once its bridge is connected: the pin route
// that keeps the tunnel's own packets on the physical network, the tunnel
// routes (the default route taken over in two halves), host routes for the
// tunnel DNS servers, all marked with the run's metric and added under the
// write-ahead rule.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "cmd/tamrel-winclient/session/attempt_budget.h"
#include "cmd/tamrel-winclient/winnet/runtime.h"

namespace tamrel::winclient {

// "connected endpoint unavailable": the server must be pinned but the
// bridge's endpoint is not an IPv4 address.
extern const base::Error errConnectedEndpointUnavailable;

struct winRoutePlanInputs {
  std::vector<std::string> routes;      // the configured tunnel routes
  std::string remoteEndpoint;           // the bridge's remote endpoint as dialled, "host:port"
  std::string addressCIDR;              // the tunnel address
  std::int64_t adapterIndex = 0;        // the tunnel adapter's interface index
  // The tunnel DNS servers while the resolver is tunnel-only; none else.
  std::optional<std::vector<std::string>> dnsLockTargets;
  attemptBudget budget;
};

// Plans the session's routes over the recorded physical network
// (PinNetwork), records Routes, PinServer and PinGateway, hands the
// configured routes to the split filter, and adds the plan with addRoutes.
// The connect time-out when the attempt's budget ran out before any change.
base::Error planWinSessionRoutes(winRuntime& rt, const winRoutePlanInputs& in);

}  // namespace tamrel::winclient
