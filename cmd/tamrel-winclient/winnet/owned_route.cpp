#include "cmd/tamrel-winclient/winnet/owned_route.h"

#include <algorithm>

#include "base/encoding.h"
#include "base/netip.h"
#include "cmd/tamrel-winclient/session/pin_host.h"

namespace tamrel::winclient {

namespace {

constexpr std::int64_t sessionMetricBase = 10000;
constexpr std::int64_t sessionMetricSpan = 50000;

}  // namespace

const base::Error errInvalidOwnedRoute = base::NewError("invalid owned route identity");
const base::Error errRouteResidue = base::NewError("route residue after cleanup");

base::Result<ownedWinRoute> ownedRoute(std::string_view prefix, std::string_view gateway, std::int64_t index,
                                       std::int64_t metric) {
  auto parsedPrefix = base::ParsePrefix(prefix);
  auto parsedGateway = base::ParseAddr(gateway);
  if (!parsedPrefix || !parsedPrefix->Address().Is4() || !parsedGateway || !parsedGateway->Is4() || index <= 0 ||
      metric <= 0) {
    return base::Fail(errInvalidOwnedRoute);
  }
  return ownedWinRoute{parsedPrefix->Masked().String(), parsedGateway->String(), index, metric};
}

std::string routeKey(const ownedWinRoute& route) { return routePlace(route) + "|" + std::to_string(route.Metric); }

std::string routePlace(const ownedWinRoute& route) {
  return route.Prefix + "|" + route.Gateway + "|" + std::to_string(route.Index);
}

std::vector<std::string> takeoverRoutes(const std::vector<std::string>& routes) {
  std::vector<std::string> out;
  auto keep = [&](const std::string& text) {
    if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
  };
  for (const auto& route : routes) {
    if (route == "0.0.0.0/0") {
      keep("0.0.0.0/1");
      keep("128.0.0.0/1");
    } else {
      keep(route);
    }
  }
  return out;
}

bool captureRoutes(const std::vector<std::string>& routes, std::string_view server) {
  auto host = base::ParseAddr(pinHost(server));
  if (!host || !host->Is4()) return false;
  return std::any_of(routes.begin(), routes.end(), [&](const std::string& route) {
    auto prefix = base::ParsePrefix(route);
    return prefix && prefix->Contains(*host);
  });
}

base::Result<std::int64_t> sessionRouteMetric(std::string_view ownerToken) {
  auto token = base::HexDecode(ownerToken);
  if (!token) return base::Fail(token.error());
  if (token->size() < 2) return base::Fail(base::NewError("owner token too short for a route metric"));
  const std::int64_t first = (std::int64_t{(*token)[0]} << 8) | (*token)[1];
  return sessionMetricBase + first % sessionMetricSpan;
}

}  // namespace tamrel::winclient
