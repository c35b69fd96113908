// The route the system would really use to reach a host, and the check that
// every planned host route won: a host route that loses to a more specific
// or cheaper route sends the tunnel's own traffic into the tunnel.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/netip.h"
#include "cmd/tamrel-winclient/session/run_state.h"

namespace tamrel::winclient {

struct selectedWinHostRoute {
  base::Addr destination;
  base::Addr gateway;
  std::int64_t index = 0;
  bool host = false;  // the route's mask is 255.255.255.255
};

// The system's best IPv4 route to address.
base::Result<selectedWinHostRoute> bestIPv4HostRoute(const std::string& address);

// For each /32 route of routes, best(its address) must be a host route to that
// address through the route's gateway on its interface; other prefixes are
// skipped.
base::Error verifyWinHostRoutes(const std::vector<ownedWinRoute>& routes,
                                const std::function<base::Result<selectedWinHostRoute>(const std::string&)>& best);

}  // namespace tamrel::winclient
