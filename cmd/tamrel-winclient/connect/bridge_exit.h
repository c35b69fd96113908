// How a running session reads its bridge: whether the bridge has ended, and
// why, as a failure code; and whether the bridge's current outer endpoint
// would now be routed into the tunnel without a pin route of its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "bridge/session.h"

namespace tamrel::winclient {

// None while the bridge runs; else a winBridgeFailure error, "bridge exited;
// restoring network (<code>)".
base::Error winBridgeExit(const bridge::Stats& stats);

// Whether active names another host than pinned and that host is an IPv4
// address inside one of the configured routes.
bool winEndpointNeedsNewPin(const std::vector<std::string>& routes, std::string_view pinned,
                            std::string_view active);

}  // namespace tamrel::winclient
