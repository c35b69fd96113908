// The IPv4 default routes the probe scripts weigh: those of the active store
// with a next hop whose interface is connected, each with its cost (route
// metric plus interface metric), cheapest first, ties in table order.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/winhost/ps_script.h"

namespace tamrel::platform::winhost {

struct DefaultRouteCandidate {
  std::string gateway;
  std::int64_t index = 0;
  std::int64_t cost = 0;
};

// The candidates, or the reply of a lookup that failed as the cmdlets fail.
std::variant<std::vector<DefaultRouteCandidate>, PsReply> ConnectedDefaultRoutes(PsRun& run);

}  // namespace tamrel::platform::winhost
