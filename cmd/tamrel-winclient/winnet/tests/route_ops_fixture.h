// The route runtime as tests and benchmarks build it over the simulated
// host: the operation table with the real route scripts, a run on the
// typical host's tunnel adapter, and route lists of any length.
#pragma once

#include <string>
#include <vector>

#include "cmd/tamrel-winclient/session/run_state_store.h"
#include "cmd/tamrel-winclient/winnet/network_identity.h"
#include "cmd/tamrel-winclient/winnet/route_owners.h"
#include "cmd/tamrel-winclient/winnet/route_scripts.h"
#include "cmd/tamrel-winclient/winnet/runtime.h"

namespace tamrel::winclient::routetest {

inline constexpr std::string_view kOwnerToken = "2711aa00bb11cc22dd33ee44ff556677";  // metric 20001
inline constexpr std::int64_t kMetric = 20001;
inline constexpr std::int64_t kTunnelIndex = 31;
inline constexpr std::int64_t kPhysicalIndex = 12;

// The operation table of this host with the route slots the real scripts.
inline winRuntimeOps routeOps() {
  winRuntimeOps ops;
  ops.save = [](const std::string& dir, const WinRunState& state) { return SaveWinRunState(dir, state); };
  ops.network = currentNetworkIdentity;
  ops.validateRouteOwners = validateWinRouteOwners;
  ops.createRoute = createWinRoute;
  ops.routePresent = winRoutePresent;
  ops.deleteRoute = deleteWinRoute;
  ops.inspectRoutes = inspectWinRoutes;
  ops.routeConflicts = inspectWinRouteConflicts;
  ops.createRoutes = createWinRoutes;
  ops.deleteRoutes = deleteWinRoutes;
  return ops;
}

// A run whose state is saved in dir, on the typical host's tunnel adapter,
// with no physical network recorded.
inline winRuntime routeRuntime(std::string dir) {
  winRuntime rt;
  rt.dir = std::move(dir);
  rt.ops = routeOps();
  rt.st.OwnerToken = std::string(kOwnerToken);
  rt.st.AdapterIndex = kTunnelIndex;
  rt.st.AdapterGUID = "{8A3C5B1E-2F4D-4E6A-9B7C-1D2E3F405162}";
  return rt;
}

// n distinct tunnel routes (/24s inside 10.0.0.0/8) with the run's metric.
inline std::vector<ownedWinRoute> tunnelRoutes(std::size_t n) {
  std::vector<ownedWinRoute> routes;
  for (std::size_t i = 0; i < n; ++i) {
    routes.push_back({"10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".0/24", "0.0.0.0",
                      kTunnelIndex, kMetric});
  }
  return routes;
}

}  // namespace tamrel::winclient::routetest
