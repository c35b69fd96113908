#include <algorithm>

#include <fmt/format.h>

#include "base/netip.h"
#include "platform/winhost/route_table_backends.h"

namespace tamrel::platform::winhost {

namespace {

bool SamePlace(const Route& a, const Route& b) {
  return a.DestinationPrefix == b.DestinationPrefix && a.NextHop == b.NextHop && a.InterfaceIndex == b.InterfaceIndex;
}

class MemoryRouteTable final : public RouteTable {
 public:
  explicit MemoryRouteTable(HostState& state) : state_(state) {}

  base::Result<std::vector<Route>> List() override { return state_.Routes; }

  base::Error Add(const Route& route) override {
    if (AdapterByIndex(state_, route.InterfaceIndex) == nullptr) {
      return base::Errorf(
          "No matching MSFT_NetIPInterface objects found by CIM query for instances of the "
          "ROOT/StandardCimv2/MSFT_NetIPInterface class on the  CIM server: SELECT * FROM MSFT_NetIPInterface  WHERE "
          "((InterfaceIndex = {})) AND ((AddressFamily = 2)). Verify query parameters and retry.",
          route.InterfaceIndex);
    }
    if (std::any_of(state_.Routes.begin(), state_.Routes.end(), [&](const Route& r) { return SamePlace(r, route); })) {
      return base::NewError(std::string(kRouteExistsMessage));
    }
    state_.Routes.push_back(route);
    return {};
  }

  base::Error Remove(const Route& route) override {
    auto found = std::find_if(state_.Routes.begin(), state_.Routes.end(), [&](const Route& r) {
      return SamePlace(r, route) && r.RouteMetric == route.RouteMetric;
    });
    if (found == state_.Routes.end()) return base::NewError(NoSuchRouteMessage(route.DestinationPrefix));
    state_.Routes.erase(found);
    return {};
  }

  base::Result<BestRoute> Best(const std::string& destination) override {
    auto address = base::ParseAddr(destination);
    if (!address || !address->Is4()) return base::Fail(base::Errorf("winhost: not an IPv4 address: {}", destination));
    const Route* best = nullptr;
    base::Prefix best_prefix;
    std::int64_t best_metric = 0;
    for (const Route& route : state_.Routes) {
      auto prefix = base::ParsePrefix(route.DestinationPrefix);
      if (!prefix || !prefix->Contains(*address)) continue;
      const Adapter* adapter = AdapterByIndex(state_, route.InterfaceIndex);
      const std::int64_t metric = route.RouteMetric + (adapter ? adapter->InterfaceMetric : 0);
      if (best == nullptr || prefix->Bits() > best_prefix.Bits() ||
          (prefix->Bits() == best_prefix.Bits() && metric < best_metric)) {
        best = &route;
        best_prefix = *prefix;
        best_metric = metric;
      }
    }
    if (best == nullptr) return base::Fail(NetworkUnreachable());
    return BestRoute{best_prefix.Masked().String(), best->NextHop, best->InterfaceIndex};
  }

 private:
  HostState& state_;
};

}  // namespace

std::unique_ptr<RouteTable> NewMemoryRouteTable(HostState& state) { return std::make_unique<MemoryRouteTable>(state); }

}  // namespace tamrel::platform::winhost
