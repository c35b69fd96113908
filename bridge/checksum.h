// Incremental update of an Internet checksum for a rewritten IPv4 address
// (RFC 1624), so a rewrite costs the same for a bare ACK as for a full
// segment: the payload is never summed again.
#pragma once

#include <cstdint>

namespace tamrel::bridge {

// The checksum after the 32-bit value old_value under it became new_value:
// RFC 1624 eqn. 3, HC' = ~(~HC + ~m + m'), with each value taken as two
// 16-bit words and the carries folded back in. Eqn. 3 rather than eqn. 2 of
// RFC 1141, whose result goes wrong when the sum passes through -0.
inline std::uint16_t checksumReplace32(std::uint16_t checksum, std::uint32_t old_value, std::uint32_t new_value) {
  std::uint32_t sum = static_cast<std::uint16_t>(~checksum);
  sum += static_cast<std::uint16_t>(~(old_value >> 16)) + static_cast<std::uint16_t>(~old_value);
  sum += (new_value >> 16) + (new_value & 0xFFFF);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

}  // namespace tamrel::bridge
