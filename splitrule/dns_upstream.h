// The direct DNS client contract: one query to one nameserver outside the
// tunnel, with the caller's message ID on the answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tamrel::splitrule {

// Time allowed for one nameserver in a direct exchange.
inline constexpr std::chrono::seconds dnsExchangeTimeout{2};

// "dns upstream no answer": no usable answer in time, no free message ID, no
// address or no socket.
extern const base::Error ErrDNSServerNoAnswer;

class Upstream {
 public:
  virtual ~Upstream() = default;
  // server: an address, "host:port" or a host name (port 53 when none is given).
  virtual base::Result<std::vector<std::uint8_t>> Exchange(std::string_view server,
                                                           std::span<const std::uint8_t> query,
                                                           std::chrono::nanoseconds timeout) = 0;
  // The local port of the shared socket; 0 when there is none.
  virtual std::uint16_t LocalPort() = 0;
};

}  // namespace tamrel::splitrule
