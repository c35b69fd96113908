/*
 * Joins the route table in run.routes with the adapters in run.state, and turns a failure of
 * either lookup into a PsThrow reply that callers pass on unchanged.
 */
#include "platform/winhost/ps_default_routes.h"

#include <algorithm>

namespace tamrel::platform::winhost {

std::variant<std::vector<DefaultRouteCandidate>, PsReply> ConnectedDefaultRoutes(PsRun& run) {
  auto routes = run.routes.List();
  if (!routes) return PsThrow(routes.error().Message());
  std::vector<DefaultRouteCandidate> candidates;
  for (const Route& route : *routes) {
    if (route.DestinationPrefix != "0.0.0.0/0" || route.NextHop == "0.0.0.0") continue;
    const Adapter* ipInterface = AdapterByIndex(run.state, route.InterfaceIndex);
    // One default route on an index without an adapter fails the whole lookup, even when other
    // routes are usable.
    if (ipInterface == nullptr) {
      return PsThrow("No MSFT_NetIPInterface objects found with property 'InterfaceIndex' equal to '" +
                     std::to_string(route.InterfaceIndex) + "'.  Verify the value of the property and retry.");
    }
    if (ipInterface->ConnectionState != "Connected") continue;
    // Route metric 5 on an interface metric of 25 costs 30 and sorts behind 0 + 25 = 25.
    candidates.push_back({route.NextHop, route.InterfaceIndex, route.RouteMetric + ipInterface->InterfaceMetric});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const DefaultRouteCandidate& a, const DefaultRouteCandidate& b) { return a.cost < b.cost; });
  return candidates;
}

}  // namespace tamrel::platform::winhost
