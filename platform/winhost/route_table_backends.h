// The two route table backends behind OpenRouteTable, and the answers both
// give as New-NetRoute and Remove-NetRoute give them.
#pragma once

#include <memory>
#include <string_view>

#include "platform/winhost/route_table.h"

namespace tamrel::platform::winhost {

// The routes of state.Routes, changed in place.
std::unique_ptr<RouteTable> NewMemoryRouteTable(HostState& state);

// The main table of the current network namespace, through "ip".
std::unique_ptr<RouteTable> NewLinuxRouteTable();

inline constexpr std::string_view kRouteExistsMessage = "Instance MSFT_NetRoute already exists";

// What Remove-NetRoute says when nothing has the route's prefix.
std::string NoSuchRouteMessage(std::string_view destination_prefix);

// ERROR_NETWORK_UNREACHABLE as its code, as GetBestRoute gives it.
base::Error NetworkUnreachable();

}  // namespace tamrel::platform::winhost
