#include "cmd/tamrel-winclient/winnet/route_script_text.h"

#include <nlohmann/json.hpp>

#include "cmd/tamrel-winclient/winnet/owned_route.h"
#include "cmd/tamrel-winclient/winnet/powershell.h"

namespace tamrel::winclient {

namespace {

// Keys built the same way on both sides of a comparison: the system's
// routes and the requested ones.
constexpr std::string_view keyFunctions =
    "function Get-RouteKey($p, $g, $i, $m) { \"$p|$g|$i|$m\" }\n"
    "function Get-RoutePlace($p, $g, $i) { \"$p|$g|$i\" }\n";

// Routes made with New-NetRoute read back with this protocol.
constexpr std::string_view ownedRouteIndex =
    "function Get-OwnedRouteIndex {\n"
    "  $index = @{}\n"
    "  foreach ($r in @(Get-NetRoute -AddressFamily IPv4 -PolicyStore ActiveStore -ErrorAction SilentlyContinue |"
    " Where-Object { $_.Protocol -eq 'NetMgmt' })) {\n"
    "    $index[(Get-RouteKey $r.DestinationPrefix $r.NextHop $r.InterfaceIndex $r.RouteMetric)] = $r\n"
    "  }\n"
    "  $index\n"
    "}\n";

constexpr std::string_view takenPlaceIndex =
    "$taken = @{}\n"
    "foreach ($r in @(Get-NetRoute -AddressFamily IPv4 -PolicyStore ActiveStore -ErrorAction SilentlyContinue)) {\n"
    "  $taken[(Get-RoutePlace $r.DestinationPrefix $r.NextHop $r.InterfaceIndex)] = $true\n"
    "}\n";

constexpr std::string_view outputRoutes =
    "ConvertTo-Json -Compress -InputObject @($found | ForEach-Object {"
    " [pscustomobject]@{ prefix = [string]$_.prefix; gateway = [string]$_.gateway;"
    " index = [int64]$_.index; metric = [int64]$_.metric } })\n";

base::Result<std::string> scriptWithInput(std::string_view word, const std::vector<ownedWinRoute>& routes,
                                          std::string_view body) {
  auto input = routeMutationInput(routes);
  if (!input) return input;
  return psOperationLine(word) + *input + std::string(keyFunctions) + std::string(body);
}

}  // namespace

base::Result<std::string> routeMutationInput(const std::vector<ownedWinRoute>& routes) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& route : routes) {
    auto canonical = ownedRoute(route.Prefix, route.Gateway, route.Index, route.Metric);
    if (!canonical) return base::Fail(canonical.error());
    list.push_back({{"prefix", canonical->Prefix},
                    {"gateway", canonical->Gateway},
                    {"index", canonical->Index},
                    {"metric", canonical->Metric}});
  }
  // ConvertFrom-Json hands an array on as one object; ForEach-Object lets
  // it out element by element, and @() keeps none or one a list.
  return "$routes = @(ConvertFrom-Json " + psJSONLiteral(list) + " | ForEach-Object { $_ })\n";
}

base::Result<std::string> inspectRoutesScript(const std::vector<ownedWinRoute>& routes) {
  return scriptWithInput("routes-inspect", routes,
                         std::string(ownedRouteIndex) +
                             "$index = Get-OwnedRouteIndex\n"
                             "$found = @($routes | Where-Object {"
                             " $index.ContainsKey((Get-RouteKey $_.prefix $_.gateway $_.index $_.metric)) })\n" +
                             std::string(outputRoutes));
}

base::Result<std::string> routeConflictsScript(const std::vector<ownedWinRoute>& routes) {
  return scriptWithInput("routes-conflicts", routes,
                         std::string(takenPlaceIndex) +
                             "$found = @($routes | Where-Object {"
                             " $taken.ContainsKey((Get-RoutePlace $_.prefix $_.gateway $_.index)) })\n" +
                             std::string(outputRoutes));
}

base::Result<std::string> createRoutesScript(const std::vector<ownedWinRoute>& routes) {
  return scriptWithInput(
      "routes-create", routes,
      std::string(takenPlaceIndex) +
          "foreach ($route in $routes) {\n"
          "  if ($taken.ContainsKey((Get-RoutePlace $route.prefix $route.gateway $route.index))) {"
          " throw 'ownership conflict' }\n"
          "}\n"
          "foreach ($route in $routes) {\n"
          "  New-NetRoute -DestinationPrefix $route.prefix -NextHop $route.gateway"
          " -InterfaceIndex ([int]$route.index) -RouteMetric ([int]$route.metric)"
          " -PolicyStore ActiveStore -ErrorAction Stop | Out-Null\n"
          "}\n");
}

base::Result<std::string> deleteWinRoutesScript(const std::vector<ownedWinRoute>& routes) {
  return scriptWithInput("routes-delete", routes,
                         std::string(ownedRouteIndex) +
                             "$index = Get-OwnedRouteIndex\n"
                             "foreach ($route in $routes) {\n"
                             "  $key = Get-RouteKey $route.prefix $route.gateway $route.index $route.metric\n"
                             "  if ($index.ContainsKey($key)) {"
                             " $index[$key] | Remove-NetRoute -Confirm:$false -ErrorAction Stop }\n"
                             "}\n"
                             "$index = Get-OwnedRouteIndex\n"
                             "foreach ($route in $routes) {\n"
                             "  if ($index.ContainsKey((Get-RouteKey $route.prefix $route.gateway $route.index"
                             " $route.metric))) { throw 'route residue' }\n"
                             "}\n");
}

base::Result<std::string> routeSelector(const ownedWinRoute& route) {
  auto canonical = ownedRoute(route.Prefix, route.Gateway, route.Index, route.Metric);
  if (!canonical) return base::Fail(canonical.error());
  return "Get-NetRoute -AddressFamily IPv4 -PolicyStore ActiveStore -ErrorAction SilentlyContinue |"
         " Where-Object { $_.DestinationPrefix -eq " +
         psQuote(canonical->Prefix) + " -and $_.NextHop -eq " + psQuote(canonical->Gateway) +
         " -and $_.InterfaceIndex -eq " + std::to_string(canonical->Index) +
         " -and $_.RouteMetric -eq " + std::to_string(canonical->Metric) + " -and $_.Protocol -eq 'NetMgmt' }";
}

base::Result<std::string> routePresentScript(const ownedWinRoute& route) {
  auto selector = routeSelector(route);
  if (!selector) return selector;
  return psOperationLine("route-present") + "$matched = @(" + *selector +
         ")\nConvertTo-Json -Compress -InputObject ($matched.Count -gt 0)\n";
}

base::Result<std::string> deleteRouteScript(const ownedWinRoute& route) {
  auto selector = routeSelector(route);
  if (!selector) return selector;
  return psOperationLine("route-delete") + *selector + " | Remove-NetRoute -Confirm:$false -ErrorAction Stop\n";
}

}  // namespace tamrel::winclient
