#include "cmd/tamrel-winclient/winnet/route_scripts.h"

#include <algorithm>

#include "cmd/tamrel-winclient/winnet/host_routes.h"
#include "cmd/tamrel-winclient/winnet/owned_route.h"
#include "cmd/tamrel-winclient/winnet/powershell.h"
#include "cmd/tamrel-winclient/winnet/ps_decode.h"
#include "cmd/tamrel-winclient/winnet/route_script_text.h"

namespace tamrel::winclient {

namespace {

base::Result<ownedWinRoute> decodeRoute(const nlohmann::json& object) {
  if (!object.is_object()) return base::Fail(errInvalidPSOutput);
  auto prefix = psTextField(object, "prefix");
  if (!prefix) return base::Fail(prefix.error());
  auto gateway = psTextField(object, "gateway");
  if (!gateway) return base::Fail(gateway.error());
  auto index = psIntegerField(object, "index");
  if (!index) return base::Fail(index.error());
  auto metric = psIntegerField(object, "metric");
  if (!metric) return base::Fail(metric.error());
  auto route = ownedRoute(*prefix, *gateway, *index, *metric);
  if (!route) return base::Fail(errInvalidPSOutput);
  return route;
}

base::Result<winRouteSet> runRouteListScript(const base::Result<std::string>& script) {
  if (!script) return base::Fail(script.error());
  nlohmann::json output;
  if (base::Error err = runPSBudget(*script, &output, psScriptBudget)) return base::Fail(err);
  return decodeRouteList(output);
}

}  // namespace

base::Result<winRouteSet> decodeRouteList(const nlohmann::json& output) {
  winRouteSet routes;
  if (output.is_null()) return routes;
  if (!output.is_array()) {
    auto route = decodeRoute(output);
    if (!route) return base::Fail(route.error());
    routes.insert(*route);
    return routes;
  }
  for (const auto& element : output) {
    auto route = decodeRoute(element);
    if (!route) return base::Fail(route.error());
    routes.insert(*route);
  }
  return routes;
}

base::Result<winRouteSet> inspectWinRoutes(const std::vector<ownedWinRoute>& routes) {
  if (routes.empty()) return winRouteSet{};
  return runRouteListScript(inspectRoutesScript(routes));
}

base::Result<winRouteSet> inspectWinRouteConflicts(const std::vector<ownedWinRoute>& routes) {
  if (routes.empty()) return winRouteSet{};
  return runRouteListScript(routeConflictsScript(routes));
}

base::Error createWinRoutes(const std::vector<ownedWinRoute>& routes) {
  if (routes.empty()) return {};
  auto script = createRoutesScript(routes);
  if (!script) return script.error();
  if (base::Error err = runPSBudget(*script, nullptr, psScriptBudget)) return err;
  // A host route that loses to another route would send the tunnel's own
  // packets into the tunnel.
  return verifyWinHostRoutes(routes, bestIPv4HostRoute);
}

base::Error deleteWinRoutes(const std::vector<ownedWinRoute>& routes) {
  for (std::size_t start = 0; start < routes.size(); start += routeDeleteChunk) {
    const std::size_t end = std::min(routes.size(), start + routeDeleteChunk);
    auto script = deleteWinRoutesScript(std::vector<ownedWinRoute>(routes.begin() + static_cast<std::ptrdiff_t>(start),
                                                                  routes.begin() + static_cast<std::ptrdiff_t>(end)));
    if (!script) return script.error();
    if (base::Error err = runPSBudget(*script, nullptr, psScriptBudget)) return err;
  }
  return {};
}

base::Error createWinRoute(const ownedWinRoute& route) { return createWinRoutes({route}); }

base::Result<bool> winRoutePresent(const ownedWinRoute& route) {
  auto script = routePresentScript(route);
  if (!script) return base::Fail(script.error());
  nlohmann::json output;
  if (base::Error err = runPSBudget(*script, &output, psScriptBudget)) return base::Fail(err);
  if (!output.is_boolean()) return base::Fail(errInvalidPSOutput);
  return output.get<bool>();
}

base::Error deleteWinRoute(const ownedWinRoute& route) {
  auto script = deleteRouteScript(route);
  if (!script) return script.error();
  return runPSBudget(*script, nullptr, psScriptBudget);
}

}  // namespace tamrel::winclient
