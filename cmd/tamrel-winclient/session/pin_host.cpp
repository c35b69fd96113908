#include "cmd/tamrel-winclient/session/pin_host.h"

#include "base/text.h"

namespace tamrel::winclient {

std::string pinHost(std::string_view server) {
  std::string_view text = base::TrimSpace(server);
  if (text.empty()) return "";
  if (text.front() == '[') {
    std::size_t close = text.find(']');
    if (close == std::string_view::npos) return "";
    return std::string(text.substr(1, close - 1));
  }
  // Only one colon makes a host and a port: a bare IPv6 address has
  // several, and a bracket outside the front makes no host at all.
  std::size_t colon = text.rfind(':');
  bool splits = colon != std::string_view::npos && text.substr(0, colon).find(':') == std::string_view::npos &&
                text.find_first_of("[]") == std::string_view::npos;
  return std::string(splits ? text.substr(0, colon) : text);
}

}  // namespace tamrel::winclient
