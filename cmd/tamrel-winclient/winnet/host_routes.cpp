#include "cmd/tamrel-winclient/winnet/host_routes.h"

#include <array>
#include <cstring>

#include "cmd/tamrel-winclient/winnet/iphlpapi_binding.h"

namespace tamrel::winclient {

namespace {

const base::Error errRouteAPIUnavailable = base::NewError("IPv4 effective route API unavailable");
const base::Error errInvalidPlan = base::NewError("invalid IPv4 route verification plan");
const base::Error errInvalidPlanGateway = base::NewError("invalid IPv4 route verification gateway");
const base::Error errHostRouteMismatch = base::NewError("IPv4 effective host route mismatch");

// Addresses in network byte order, as the forwarding table holds them: the
// DWORD's bytes in memory are the address's bytes in order.
platform::DWORD networkOrder(const base::Addr& address) {
  const auto bytes = address.As4();
  platform::DWORD value = 0;
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

base::Addr addrFromNetworkOrder(platform::DWORD value) {
  std::array<std::uint8_t, 4> bytes{};
  std::memcpy(bytes.data(), &value, sizeof value);
  return base::Addr::From4(bytes);
}

}  // namespace

base::Result<selectedWinHostRoute> bestIPv4HostRoute(const std::string& address) {
  auto destination = base::ParseAddr(address);
  if (!destination || !destination->Is4()) {
    return base::Fail(base::Errorf("invalid IPv4 effective route destination \"{}\"", address));
  }
  auto getBestRoute = procGetBestIPv4Route.Get();
  if (getBestRoute == nullptr) return base::Fail(errRouteAPIUnavailable);
  platform::MIB_IPFORWARDROW row{};
  platform::DWORD status = getBestRoute(networkOrder(*destination), 0, &row);
  if (status != platform::ERROR_SUCCESS) {
    return base::Fail(base::Errorf("IPv4 effective route lookup failed (status={})", status));
  }
  return selectedWinHostRoute{.destination = addrFromNetworkOrder(row.dwForwardDest),
                              .gateway = addrFromNetworkOrder(row.dwForwardNextHop),
                              .index = static_cast<std::int64_t>(row.dwForwardIfIndex),
                              .host = row.dwForwardMask == 0xFFFFFFFFu};
}

base::Error verifyWinHostRoutes(const std::vector<ownedWinRoute>& routes,
                                const std::function<base::Result<selectedWinHostRoute>(const std::string&)>& best) {
  for (const ownedWinRoute& route : routes) {
    auto prefix = base::ParsePrefix(route.Prefix);
    if (!prefix || !prefix->Address().Is4()) return errInvalidPlan;
    if (prefix->Bits() != 32) continue;
    auto gateway = base::ParseAddr(route.Gateway);
    if (!gateway || !gateway->Is4()) return errInvalidPlanGateway;
    auto selected = best(prefix->Address().String());
    if (!selected) return selected.error();
    if (!selected->host || selected->destination != prefix->Address() || selected->gateway != *gateway ||
        selected->index != route.Index) {
      return errHostRouteMismatch;
    }
  }
  return {};
}

}  // namespace tamrel::winclient
