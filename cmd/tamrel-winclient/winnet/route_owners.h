// Proof that the adapters carrying a run's recorded routes are still the
// adapters the run put them on, before anything touches those routes: an
// interface index can be reused by another adapter once the first is gone.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "cmd/tamrel-winclient/session/run_state.h"

namespace tamrel::winclient {

// The owner-map script: owners is index (decimal text) → canonical GUID.
std::string winRouteOwnersScript(const std::map<std::string, std::string>& owners);

// Refuses when a route's interface is neither the run's tunnel adapter nor
// its physical network, or when an adapter with one of those indexes now has
// another GUID. Indexes no adapter has any more pass.
base::Error validateWinRouteOwners(const WinRunState& state, const std::vector<ownedWinRoute>& routes);

}  // namespace tamrel::winclient
