#include "cmd/tamrel-winclient/winnet/route_plan.h"

#include "base/netip.h"
#include "base/text.h"
#include "cmd/tamrel-winclient/session/connect_failures.h"
#include "cmd/tamrel-winclient/session/pin_host.h"
#include "cmd/tamrel-winclient/winnet/owned_route.h"
#include "cmd/tamrel-winclient/winnet/split_material.h"

namespace tamrel::winclient {

namespace {

constexpr std::string_view onLink = "0.0.0.0";

}  // namespace

const base::Error errConnectedEndpointUnavailable = base::NewError("connected endpoint unavailable");

base::Error planWinSessionRoutes(winRuntime& rt, const winRoutePlanInputs& in) {
  auto metric = sessionRouteMetric(rt.st.OwnerToken);
  if (!metric) return metric.error();

  std::vector<ownedWinRoute> plan;
  auto planRoute = [&](std::string_view prefix, std::string_view gateway, std::int64_t index) {
    auto route = ownedRoute(prefix, gateway, index, *metric);
    if (route) plan.push_back(*route);
    return route ? base::Error() : route.error();
  };

  const bool pinned = hasDefaultTakeover(in.routes) || captureRoutes(in.routes, in.remoteEndpoint);
  if (pinned) {
    auto server = base::ParseAddr(pinHost(in.remoteEndpoint));
    if (!server || !server->Is4()) return errConnectedEndpointUnavailable;
    if (base::Error err = planRoute(server->String() + "/32", rt.st.PinNetwork.Gateway, rt.st.PinNetwork.Index)) {
      return err;
    }
  }

  std::vector<std::string> remembered;
  for (const auto& prefix : takeoverRoutes(in.routes)) {
    if (auto address = base::ParsePrefix(in.addressCIDR); !address) return address.error();
    if (base::Error err = planRoute(prefix, onLink, in.adapterIndex)) return err;
    remembered.push_back(prefix);
  }
  if (in.dnsLockTargets) {
    for (const auto& target : *in.dnsLockTargets) {
      auto addr = base::ParseAddr(base::TrimSpace(target));
      if (!addr || !addr->Is4()) continue;
      const std::string host = addr->String() + "/32";
      if (base::Error err = planRoute(host, onLink, in.adapterIndex)) return err;
      remembered.push_back(host);
    }
  }

  if (in.budget.expired()) return failConnectTimeout().AsError();

  rt.st.Routes.insert(rt.st.Routes.end(), remembered.begin(), remembered.end());
  if (pinned) {
    rt.st.PinServer = in.remoteEndpoint;
    rt.st.PinGateway = rt.st.PinNetwork.Gateway;
  }
  applySplitTunnelRoutes(in.routes);
  return rt.addRoutes(plan);
}

}  // namespace tamrel::winclient
