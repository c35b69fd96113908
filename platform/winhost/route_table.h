// The IPv4 routing table the simulated host answers from. The memory backend
// keeps the routes in the host state; the Linux backend reads and changes the
// real main table of the current network namespace through "ip", so that a
// test inside a namespace carries real traffic over what the product set up.
// There, routes the product makes carry one fixed Linux route protocol
// number, which reads back as "NetMgmt"; every other route reads back with
// the protocol word "Local". Interface indexes are the Linux ones.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/winhost/host_state.h"

namespace tamrel::platform::winhost {

// The Linux route protocol number that stands for "NetMgmt".
inline constexpr int kNetMgmtLinuxProtocol = 77;

// GetBestRoute's answer: the row of the route the system would use for a
// destination.
struct BestRoute {
  std::string DestinationPrefix;  // the matched route's prefix, "a.b.c.d/n"
  std::string NextHop;            // "0.0.0.0" on-link
  std::int64_t InterfaceIndex = 0;
};

class RouteTable {
 public:
  virtual ~RouteTable() = default;
  virtual base::Result<std::vector<Route>> List() = 0;
  // Fails with the text New-NetRoute gives when the route (prefix, next hop,
  // interface) exists: "Instance MSFT_NetRoute already exists".
  virtual base::Error Add(const Route& route) = 0;
  // Removes the route with this prefix, next hop, interface and metric.
  virtual base::Error Remove(const Route& route) = 0;
  // Longest prefix first, then the lowest route metric + interface metric.
  // ERROR_NETWORK_UNREACHABLE (1231) as the code when nothing matches.
  virtual base::Result<BestRoute> Best(const std::string& destination) = 0;
};

// The backend the state names; the memory one works on state itself, which
// the caller saves afterwards.
std::unique_ptr<RouteTable> OpenRouteTable(HostState& state);

// With the Linux backend, the adapter's recorded IPv4 addresses and MTU are
// put on its real device (LinuxName) as well, so that the kernel sends the
// tunnel's traffic from them. The addresses go on without the kernel's
// prefix route, so the table holds exactly the routes the product made.
// Nothing to do with the memory backend or for an adapter without a device.
base::Error ApplyAdapterAddressing(const HostState& state, const Adapter& adapter);

}  // namespace tamrel::platform::winhost
