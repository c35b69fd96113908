// Removes what could locate a user or a node from text that is shown or
// reported: IPv4 addresses, domain names and host:port pairs become "…".
#pragma once

#include <string>
#include <string_view>

namespace tamrel::winclient {

// Every IPv4 address (with any port), then every dotted domain name (with
// any port), then every name:port with a port of two to five digits,
// replaced by "…" (U+2026). Word boundaries are ASCII ones, so an address
// that touches CJK text is still found.
std::string scrubVisible(std::string_view text);

}  // namespace tamrel::winclient
