// The simulated host's answers to the route scripts, worked out from its
// route table the way the scripts' cmdlets would on Windows: inspection by
// full key (routes made with New-NetRoute) or by place (any route), creation
// that refuses a taken place before changing anything, and deletion proved
// by a second look. Step faults stand for a New-NetRoute failing part way
// through a batch ("new-route") and a route that survives Remove-NetRoute
// ("remove-route").
#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/winhost/ps_operations.h"

namespace tamrel::platform::winhost {

namespace {

constexpr std::string_view kOwnedProtocol = "NetMgmt";

bool SamePlace(const Route& a, const Route& b) {
  return a.DestinationPrefix == b.DestinationPrefix && a.NextHop == b.NextHop && a.InterfaceIndex == b.InterfaceIndex;
}

bool SameKey(const Route& a, const Route& b) { return SamePlace(a, b) && a.RouteMetric == b.RouteMetric; }

bool OwnedExists(const std::vector<Route>& table, const Route& wanted) {
  return std::any_of(table.begin(), table.end(),
                     [&](const Route& r) { return r.Protocol == kOwnedProtocol && SameKey(r, wanted); });
}

bool PlaceTaken(const std::vector<Route>& table, const Route& wanted) {
  return std::any_of(table.begin(), table.end(), [&](const Route& r) { return SamePlace(r, wanted); });
}

// The script's $routes: the JSON list in its first literal.
base::Result<std::vector<Route>> RequestedRoutes(const PsRun& run) {
  if (run.literals.empty()) return base::Fail(base::NewError("Cannot bind argument to parameter 'InputObject'"));
  nlohmann::json list = nlohmann::json::parse(run.literals.front(), nullptr, false);
  if (list.is_discarded() || !list.is_array()) return base::Fail(base::NewError("Invalid JSON primitive"));
  std::vector<Route> routes;
  for (const auto& item : list) {
    if (!item.is_object() || !item.value("prefix", nlohmann::json()).is_string() ||
        !item.value("gateway", nlohmann::json()).is_string() ||
        !item.value("index", nlohmann::json()).is_number_integer() ||
        !item.value("metric", nlohmann::json()).is_number_integer()) {
      return base::Fail(base::NewError("Cannot convert value to type System.Int32"));
    }
    routes.push_back(Route{item["prefix"].get<std::string>(), item["gateway"].get<std::string>(),
                           item["index"].get<std::int64_t>(), item["metric"].get<std::int64_t>(),
                           std::string(kOwnedProtocol)});
  }
  return routes;
}

// ConvertTo-Json -Compress -InputObject @(...) of the routes: always an
// array, the fields in the script's order.
PsReply RouteListOutput(const std::vector<Route>& routes) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const Route& r : routes) {
    out.push_back({{"prefix", r.DestinationPrefix},
                   {"gateway", r.NextHop},
                   {"index", r.InterfaceIndex},
                   {"metric", r.RouteMetric}});
  }
  return PsOutput(out.dump());
}

PsReply Inspect(PsRun& run, bool (*found)(const std::vector<Route>&, const Route&)) {
  auto requested = RequestedRoutes(run);
  if (!requested) return PsThrow(requested.error().Message());
  auto table = run.routes.List();
  if (!table) return PsThrow(table.error().Message());
  std::vector<Route> out;
  for (const Route& route : *requested) {
    if (found(*table, route)) out.push_back(route);
  }
  return RouteListOutput(out);
}

// The decimal number after marker in the script, as the selector writes
// the interface index and the metric.
std::optional<std::int64_t> NumberAfter(std::string_view script, std::string_view marker) {
  auto at = script.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = script.substr(at + marker.size());
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (ec != std::errc() || end == rest.data()) return std::nullopt;
  return value;
}

// The route the single-route selector names: prefix and next hop are its
// first two literals, index and metric written in decimal.
base::Result<Route> SelectedRoute(const PsRun& run) {
  auto index = NumberAfter(run.script, "$_.InterfaceIndex -eq ");
  auto metric = NumberAfter(run.script, "$_.RouteMetric -eq ");
  if (run.literals.size() < 2 || !index || !metric) {
    return base::Fail(base::NewError("The Where-Object script block is not one the simulated host knows"));
  }
  return Route{run.literals[0], run.literals[1], *index, *metric, std::string(kOwnedProtocol)};
}

}  // namespace

PsReply RoutesInspectOperation(PsRun& run) { return Inspect(run, OwnedExists); }

PsReply RoutesConflictsOperation(PsRun& run) { return Inspect(run, PlaceTaken); }

PsReply RoutesCreateOperation(PsRun& run) {
  auto requested = RequestedRoutes(run);
  if (!requested) return PsThrow(requested.error().Message());
  auto table = run.routes.List();
  if (!table) return PsThrow(table.error().Message());
  for (const Route& route : *requested) {
    if (PlaceTaken(*table, route)) return PsThrow("ownership conflict");
  }
  const Fault* fault = TakeFault(run.state, "routes-create", "new-route");
  for (std::size_t i = 0; i < requested->size(); ++i) {
    if (fault && static_cast<std::int64_t>(i) == fault->After) return PsThrow(fault->Stderr);
    if (base::Error err = run.routes.Add((*requested)[i])) return PsThrow(err.Message());
  }
  return PsReply{};
}

PsReply RoutesDeleteOperation(PsRun& run) {
  auto requested = RequestedRoutes(run);
  if (!requested) return PsThrow(requested.error().Message());
  auto table = run.routes.List();
  if (!table) return PsThrow(table.error().Message());
  const Fault* fault = TakeFault(run.state, "routes-delete", "remove-route");
  std::int64_t removals = 0;
  for (const Route& route : *requested) {
    if (!OwnedExists(*table, route)) continue;
    const bool survives = fault && removals == fault->After;
    ++removals;
    if (survives) continue;
    if (base::Error err = run.routes.Remove(route)) return PsThrow(err.Message());
  }
  table = run.routes.List();
  if (!table) return PsThrow(table.error().Message());
  for (const Route& route : *requested) {
    if (OwnedExists(*table, route)) return PsThrow("route residue");
  }
  return PsReply{};
}

PsReply RoutePresentOperation(PsRun& run) {
  auto route = SelectedRoute(run);
  if (!route) return PsThrow(route.error().Message());
  auto table = run.routes.List();
  if (!table) return PsThrow(table.error().Message());
  return PsOutput(OwnedExists(*table, *route) ? "true" : "false");
}

PsReply RouteDeleteOperation(PsRun& run) {
  auto route = SelectedRoute(run);
  if (!route) return PsThrow(route.error().Message());
  auto table = run.routes.List();
  if (!table) return PsThrow(table.error().Message());
  // An empty selection gives Remove-NetRoute nothing to do.
  if (!OwnedExists(*table, *route)) return PsReply{};
  if (TakeFault(run.state, "route-delete", "remove-route")) return PsReply{};
  if (base::Error err = run.routes.Remove(*route)) return PsThrow(err.Message());
  return PsReply{};
}

}  // namespace tamrel::platform::winhost
