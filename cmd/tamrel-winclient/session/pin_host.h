// The host of the tunnel server whose host route pins it to the physical
// gateway, taken from the server address as dialled.
#pragma once

#include <string>
#include <string_view>

namespace tamrel::winclient {

// "203.0.113.5" for " 203.0.113.5:443 ", "2001:db8::1" for
// "[2001:db8::1]:443"; a text without a port whole; "" for a blank text or
// an opening bracket never closed.
std::string pinHost(std::string_view server);

}  // namespace tamrel::winclient
