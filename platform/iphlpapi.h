// The IP Helper functions the product binds by name from "iphlpapi.dll" at
// first use, with the types they take. On these machines the library is our
// stand-in, answering from the simulated host (platform/winhost/).
#pragma once

#include <cstdint>

#include "platform/windows_types.h"

namespace tamrel::platform {

using NETIO_STATUS = DWORD;

// One row of the IPv4 forwarding table; addresses and masks in network byte
// order.
struct MIB_IPFORWARDROW {
  DWORD dwForwardDest;
  DWORD dwForwardMask;
  DWORD dwForwardPolicy;
  DWORD dwForwardNextHop;
  DWORD dwForwardIfIndex;
  DWORD dwForwardType;
  DWORD dwForwardProto;
  DWORD dwForwardAge;
  DWORD dwForwardNextHopAS;
  DWORD dwForwardMetric1;
  DWORD dwForwardMetric2;
  DWORD dwForwardMetric3;
  DWORD dwForwardMetric4;
  DWORD dwForwardMetric5;
};

// The exported names and their function types.
inline constexpr const char* kConvertInterfaceLuidToGuidName = "ConvertInterfaceLuidToGuid";
inline constexpr const char* kGetBestRouteName = "GetBestRoute";
using ConvertInterfaceLuidToGuidFunction = NETIO_STATUS (*)(const NET_LUID* luid, GUID* guid);
using GetBestRouteFunction = DWORD (*)(DWORD dest_addr, DWORD source_addr, MIB_IPFORWARDROW* best_route);

}  // namespace tamrel::platform
