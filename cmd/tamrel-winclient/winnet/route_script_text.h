// The texts of the route scripts: every route is checked before any of its
// values reaches a script, and values enter only as quoted literals, so a
// record read back from disk can never change what a script does.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "cmd/tamrel-winclient/session/run_state.h"

namespace tamrel::winclient {

// The most routes one deletion script takes.
inline constexpr std::size_t routeDeleteChunk = 64;

// The script lines that leave the routes in $routes, always a list.
base::Result<std::string> routeMutationInput(const std::vector<ownedWinRoute>& routes);

// Outputs, as a JSON array, the routes of the list that exist as routes
// made with New-NetRoute (all four fields equal).
base::Result<std::string> inspectRoutesScript(const std::vector<ownedWinRoute>& routes);
// Outputs, as a JSON array, the routes of the list whose place (prefix,
// next hop, interface) some route of any origin takes.
base::Result<std::string> routeConflictsScript(const std::vector<ownedWinRoute>& routes);
// Throws 'ownership conflict' before creating anything when a place is
// taken; else creates every route in order.
base::Result<std::string> createRoutesScript(const std::vector<ownedWinRoute>& routes);
// Removes those of the routes that exist, then throws 'route residue' when
// any still does.
base::Result<std::string> deleteWinRoutesScript(const std::vector<ownedWinRoute>& routes);

// The pipeline that selects the route as made with New-NetRoute.
base::Result<std::string> routeSelector(const ownedWinRoute& route);
// Outputs a JSON Boolean: whether the selector matches anything.
base::Result<std::string> routePresentScript(const ownedWinRoute& route);
base::Result<std::string> deleteRouteScript(const ownedWinRoute& route);

}  // namespace tamrel::winclient
