// Adding and removing owned routes under the write-ahead rule: the saved run
// state names every route that might exist on the system at any moment, so
// a crash, a stop or a failure never leaves a route nobody will remove.
#include <algorithm>
#include <set>

#include "cmd/tamrel-winclient/session/connect_errors.h"
#include "cmd/tamrel-winclient/winnet/owned_route.h"
#include "cmd/tamrel-winclient/winnet/runtime.h"

namespace tamrel::winclient {

namespace {

// Routes are created in batches of this many per PowerShell run, each
// after a stop test and a proof of the physical network.
constexpr std::size_t routeCreateBatch = 64;

constexpr std::string_view errorJoin = "; ";

base::Error saveState(const winRuntime& rt) { return rt.ops.save ? rt.ops.save(rt.dir, rt.st) : base::Error(); }

void eraseLast(std::vector<ownedWinRoute>& routes, const ownedWinRoute& route) {
  auto found = std::find(routes.rbegin(), routes.rend(), route);
  if (found != routes.rend()) routes.erase(std::next(found).base());
}

base::Result<std::vector<ownedWinRoute>> buildPlan(const std::vector<ownedWinRoute>& routes) {
  std::vector<ownedWinRoute> plan;
  for (const auto& route : routes) {
    auto canonical = ownedRoute(route.Prefix, route.Gateway, route.Index, route.Metric);
    if (!canonical) return base::Fail(canonical.error());
    if (std::find(plan.begin(), plan.end(), *canonical) == plan.end()) plan.push_back(*canonical);
  }
  return plan;
}

}  // namespace

base::Error winRuntime::checkNetwork() {
  if (st.PinNetwork == networkIdentity{}) return {};
  // Without a probe the network cannot be proved unchanged.
  if (!ops.network) return errNetworkProbe;
  auto current = ops.network();
  if (!current) return base::Join({errNetworkProbe, current.error()}, ": ");
  if (*current != st.PinNetwork) return errNetworkChanged;
  return {};
}

base::Error winRuntime::addRoutes(const std::vector<ownedWinRoute>& routes) {
  if (routes.empty()) return {};
  auto plan = buildPlan(routes);
  if (!plan) return plan.error();
  if (!ops.createRoutes) {
    for (const auto& route : *plan) {
      if (base::Error err = addRoute(route)) return err;
    }
    return {};
  }
  if (base::Error err = checkNetwork()) return err;

  const auto& findTaken = ops.routeConflicts ? ops.routeConflicts : ops.inspectRoutes;
  if (findTaken) {
    auto taken = findTaken(*plan);
    if (!taken) return taken.error();
    if (!taken->empty()) return errWinRouteConflict;
  }

  const std::size_t base = st.OwnedRoutes.size();
  st.OwnedRoutes.insert(st.OwnedRoutes.end(), plan->begin(), plan->end());
  if (base::Error err = saveState(*this)) {
    st.OwnedRoutes.resize(base);
    return err;
  }

  // Cuts the record to the routes that may exist and saves it, keeping
  // cause as the answer.
  auto cutAndSave = [&](std::size_t keep, const base::Error& cause) {
    st.OwnedRoutes.resize(base + keep);
    return base::Join({cause, saveState(*this)}, errorJoin);
  };
  for (std::size_t start = 0; start < plan->size(); start += routeCreateBatch) {
    const std::size_t end = std::min(plan->size(), start + routeCreateBatch);
    if (stopRequested && stopRequested()) return cutAndSave(start, errWinDisconnect);
    if (base::Error err = checkNetwork()) return cutAndSave(start, err);
    const std::vector<ownedWinRoute> batch(plan->begin() + static_cast<std::ptrdiff_t>(start),
                                           plan->begin() + static_cast<std::ptrdiff_t>(end));
    if (base::Error err = ops.createRoutes(batch)) {
      // A conflict is found before the script creates anything; any other
      // failure may have left part of the batch on the system.
      return cutAndSave(base::Is(err, errWinRouteConflict) ? start : end, err);
    }
  }
  return saveState(*this);
}

base::Error winRuntime::addRoute(const ownedWinRoute& requested) {
  if (base::Error err = checkNetwork()) return err;
  auto route = ownedRoute(requested.Prefix, requested.Gateway, requested.Index, requested.Metric);
  if (!route) return route.error();

  bool taken = false;
  if (ops.routeConflicts) {
    auto conflicts = ops.routeConflicts({*route});
    if (!conflicts) return conflicts.error();
    taken = !conflicts->empty();
  } else if (ops.routePresent) {
    auto present = ops.routePresent(*route);
    if (!present) return present.error();
    taken = *present;
  }
  if (taken) return errWinRouteConflict;

  st.OwnedRoutes.push_back(*route);
  if (base::Error err = saveState(*this)) {
    eraseLast(st.OwnedRoutes, *route);
    return err;
  }
  base::Error created = ops.createRoute ? ops.createRoute(*route) : base::NewError("route creation unavailable");
  if (!created) return saveState(*this);
  if (base::Is(created, errWinRouteConflict)) {
    eraseLast(st.OwnedRoutes, *route);
    return base::Join({created, saveState(*this)}, errorJoin);
  }
  // Only a route certainly absent leaves the record.
  base::Error presenceErr;
  if (ops.routePresent) {
    auto present = ops.routePresent(*route);
    if (!present) {
      presenceErr = present.error();
    } else if (!*present) {
      eraseLast(st.OwnedRoutes, *route);
    }
  }
  return base::Join({created, presenceErr, saveState(*this)}, errorJoin);
}

base::Error winRuntime::removeRoutes(const std::vector<ownedWinRoute>& routes) {
  if (routes.empty()) return {};
  if (ops.validateRouteOwners) {
    if (base::Error err = ops.validateRouteOwners(st, routes)) return err;
  }
  if (ops.deleteRoutes) {
    if (base::Error err = ops.deleteRoutes(routes)) return err;
  } else {
    for (const auto& route : routes) {
      if (!ops.routePresent || !ops.deleteRoute) return base::NewError("route deletion unavailable");
      auto present = ops.routePresent(route);
      if (!present) return present.error();
      if (!*present) continue;
      if (base::Error err = ops.deleteRoute(route)) return err;
    }
  }
  if (ops.inspectRoutes) {
    auto survivors = ops.inspectRoutes(routes);
    if (!survivors) return survivors.error();
    if (!survivors->empty()) return errRouteResidue;
  }
  const std::set<ownedWinRoute> gone(routes.begin(), routes.end());
  std::erase_if(st.OwnedRoutes, [&](const ownedWinRoute& route) { return gone.contains(route); });
  return saveState(*this);
}

}  // namespace tamrel::winclient
