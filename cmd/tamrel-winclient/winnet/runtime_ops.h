// The fixed table of system operations through which every Windows network
// change and inspection of a run goes. An empty slot means the operation is
// not available, and the route runtime falls back to the single-route slots.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "cmd/tamrel-winclient/session/run_state.h"
#include "wintun/setup_commands.h"

namespace tamrel::winclient {

// Routes keyed by all four fields.
using winRouteSet = std::set<ownedWinRoute>;

struct winRuntimeOps {
  std::function<base::Error(const std::string& dir, const WinRunState& state)> save;
  std::function<base::Error(const std::string& dir)> remove;
  std::function<base::Error(const wintun::SetupCommand& command)> setup;
  std::function<base::Error(const ownedWinRoute& route)> createRoute;
  std::function<base::Result<bool>(const ownedWinRoute& route)> routePresent;
  std::function<base::Error(const ownedWinRoute& route)> deleteRoute;
  std::function<base::Error(const WinRunState& state)> validateAdapter;
  std::function<base::Error(const WinRunState& state, const std::vector<ownedWinRoute>& routes)> validateRouteOwners;
  std::function<base::Error(const WinRunState& state)> restoreDNS;
  std::function<base::Error()> flushDNS;
  std::function<base::Result<networkIdentity>()> network;
  // Those of the routes found on the system.
  std::function<base::Result<winRouteSet>(const std::vector<ownedWinRoute>& routes)> inspectRoutes;
  // Those of the routes whose place (prefix, next hop, interface) is taken.
  std::function<base::Result<winRouteSet>(const std::vector<ownedWinRoute>& routes)> routeConflicts;
  std::function<base::Error(const std::vector<ownedWinRoute>& routes)> createRoutes;
  std::function<base::Error(const std::vector<ownedWinRoute>& routes)> deleteRoutes;
};

// Every slot filled with the operation that reaches this host.
winRuntimeOps defaultWinRuntimeOps();

}  // namespace tamrel::winclient
