// The route operations of the operation table: inspection of owned routes
// and of taken places, creation (with the check that every host route is
// the one the system uses), deletion in chunks, and the single-route
// presence test and deletion. Each runs PowerShell under the script budget.
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "cmd/tamrel-winclient/session/run_state.h"
#include "cmd/tamrel-winclient/winnet/runtime_ops.h"

namespace tamrel::winclient {

base::Result<winRouteSet> inspectWinRoutes(const std::vector<ownedWinRoute>& routes);
base::Result<winRouteSet> inspectWinRouteConflicts(const std::vector<ownedWinRoute>& routes);
// errWinRouteConflict, with nothing created, when a place is taken.
base::Error createWinRoutes(const std::vector<ownedWinRoute>& routes);
// One script per routeDeleteChunk routes; the first failing chunk stops.
base::Error deleteWinRoutes(const std::vector<ownedWinRoute>& routes);

base::Error createWinRoute(const ownedWinRoute& route);
base::Result<bool> winRoutePresent(const ownedWinRoute& route);
base::Error deleteWinRoute(const ownedWinRoute& route);

// The routes of an inspection's output: an array, one bare object, or
// nothing (null), whichever PowerShell printed.
base::Result<winRouteSet> decodeRouteList(const nlohmann::json& output);

}  // namespace tamrel::winclient
