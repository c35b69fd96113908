// Exemption routes: the destinations the split rules send direct, routed
// through the physical gateway past the default-route takeover, kept in step
// with the split controller's decisions under the same write-ahead rule as
// every owned route.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "splitrule/route_gate.h"
#include "cmd/tamrel-winclient/winnet/runtime.h"
#include "cmd/tamrel-winclient/winnet/split_material.h"

namespace tamrel::winclient {

// The entries that are IPv4 prefixes, trimmed and masked, without repeats,
// sorted as text.
std::vector<std::string> normalizeExemptCIDRs(const std::vector<std::string>& texts);

// The exemptions that no configured tunnel route of length 2 or more
// covers (a tunnel route no longer than the exemption, holding its
// address), in their order; entries that do not parse are dropped.
std::vector<std::string> filterExemptVsTunnels(const std::vector<std::string>& exempt,
                                               const std::vector<std::string>& tunnelRoutes);

// The prefixes to route past the tunnel now: the default controller's
// exemptions; with DNS lock targets (tunnel-only DNS) without the targets'
// own /32s, else with the session policy's IPv4 name servers added as /32s.
std::vector<std::string> exemptRouteWantSet(const sessionDNSPolicy& holder,
                                            const std::optional<std::vector<std::string>>& dnsLockTargets);

// What the session's exemption-route applier works with. Every reference
// must outlive the applier's installation in the route gate (the session
// clears it with resetSplitMaterial before they go).
struct exemptRouteSession {
  winRuntime& runtime;
  // The session's route-sync lock: one change of runtime at a time.
  std::mutex& routeSyncLock;
  // Set by the session once its teardown has begun.
  const std::atomic<bool>& teardownBegan;
  const sessionDNSPolicy& holder;
  std::optional<std::vector<std::string>> dnsLockTargets;
  std::vector<std::string> tunnelRoutes;
  std::int64_t metric = 0;
};

// The applier the session installs into the route gate: the wanted set
// synced under the route-sync lock; errWinDisconnect once teardown began.
splitrule::RouteApplier exemptRouteApplier(exemptRouteSession session);

}  // namespace tamrel::winclient
