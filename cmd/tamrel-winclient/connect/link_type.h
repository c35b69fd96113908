// The kind of link the physical network's default route leaves through,
// which the control plane is told when it is asked for a lease.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace tamrel::winclient {

inline constexpr std::string_view linkTypeWifi = "wifi";
inline constexpr std::string_view linkTypeEthernet = "ethernet";

inline constexpr std::chrono::seconds linkTypeBudget{60};

// The script that prints the default route adapter's medium as one JSON
// string: empty for a virtual adapter.
std::string linkTypeScript();

// "wifi", "ethernet" or "" (unknown, virtual, or the script failed).
std::string detectLinkType();

// "wifi" for any wireless mention (also when 802.3 is named as well),
// "ethernet" for a wired one, else "".
std::string linkTypeFromMedium(std::string_view medium);

}  // namespace tamrel::winclient
