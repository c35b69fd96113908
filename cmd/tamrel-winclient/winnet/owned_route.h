// Owned routes: the canonical form in which a route the client creates is
// recorded and compared, the default-route takeover, whether a route list
// captures the tunnel server, and the metric that marks a run's routes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cmd/tamrel-winclient/session/run_state.h"

namespace tamrel::winclient {

// "invalid owned route identity"
extern const base::Error errInvalidOwnedRoute;
// "route residue after cleanup": a route survived its removal and stays
// recorded.
extern const base::Error errRouteResidue;

// The route with its prefix masked and its gateway in canonical text;
// errInvalidOwnedRoute unless both are IPv4 and index and metric are above
// zero.
base::Result<ownedWinRoute> ownedRoute(std::string_view prefix, std::string_view gateway, std::int64_t index,
                                       std::int64_t metric);

// What the system matches a route by: all four fields.
std::string routeKey(const ownedWinRoute& route);
// What another route must not already occupy: the key without the metric.
std::string routePlace(const ownedWinRoute& route);

// The list with "0.0.0.0/0" replaced by its two halves, every text kept
// once at its first place.
std::vector<std::string> takeoverRoutes(const std::vector<std::string>& routes);

// Whether some prefix of routes holds the IPv4 host of server.
bool captureRoutes(const std::vector<std::string>& routes, std::string_view server);

// 10000 + the first two bytes of the decoded owner token, big-endian, mod
// 50000: the run's routes are told apart by their metric.
base::Result<std::int64_t> sessionRouteMetric(std::string_view ownerToken);

}  // namespace tamrel::winclient
