// Benchmark support: the IPv4 TCP packet both data-plane benchmarks push
// through their devices (no checksums: nothing on the path checks them).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/encoding.h"

namespace tamrel::bridge::bench {

inline std::vector<std::uint8_t> TCPPacket(std::size_t size, std::uint32_t src, std::uint32_t dst, std::uint16_t sport,
                                           std::uint16_t dport) {
  std::vector<std::uint8_t> p(size, 0x5A);
  std::fill_n(p.begin(), 40, 0);
  p[0] = 0x45;
  base::PutUint16(&p[2], static_cast<std::uint16_t>(size));
  p[8] = 64;
  p[9] = 6;
  base::PutUint32(&p[12], src);
  base::PutUint32(&p[16], dst);
  base::PutUint16(&p[20], sport);
  base::PutUint16(&p[22], dport);
  p[32] = 0x50;
  return p;
}

}  // namespace tamrel::bridge::bench
