// How a failed connect reaches the user: the tunnel's rejection (handshake)
// told apart from a network that cannot reach the node, and the console's
// translation of any connect failure into one classified error.
#pragma once

#include <array>
#include <string_view>

#include "base/error.h"
#include "cmd/tamrel-winclient/clientcore/classified_error.h"

namespace tamrel::winclient {

// Phrases of a lower-cased error text, in the order they are looked for.
inline constexpr std::array<std::string_view, 7> failMarkersHandshake = {
    "handshake", "authentication failed", "replayed", "invalid magic", "malformed frame", "unsupported handshake",
    "unauthorized probe",
};
inline constexpr std::array<std::string_view, 19> failMarkersNetwork = {
    "refused", "timeout",  "timed out", "i/o timeout", "deadline exceeded", "no such host", "no route",
    "unreachable", "connectex", "wsarecv", "wsasend", "wsa", "socket", "dial tcp", "dial udp", "lookup ",
    "reset", "closed", "failed to connect",
};

// "handshake_failed" (kind guiFailHandshake) when a handshake phrase occurs
// or no phrase does; "server_unreachable" (kind guiFailUnreachable) when only
// a network phrase does. server goes into Detail.
classifiedError classifyConnectError(const base::Error& err, std::string_view server);

// The classified error err carries, else a driver, handshake, permission or
// bridge-exit failure read from its identity and text.
classifiedError humanError(const base::Error& err, std::string_view server);

}  // namespace tamrel::winclient
