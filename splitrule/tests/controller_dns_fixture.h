// Builds DNS responses for controller tests and benchmarks: one question and
// one A or AAAA answer per address, the answer names pointing at the question.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/netip.h"
#include "splitrule/dns_map.h"

namespace tamrel::splitrule::fixture {

inline std::vector<std::uint8_t> DNSAnswer(std::string_view name, const std::vector<base::Addr>& addrs,
                                           std::uint32_t ttl) {
  std::vector<std::uint8_t> m = {0x12, 0x34, 0x81, 0x80, 0, 1, 0, static_cast<std::uint8_t>(addrs.size()), 0, 0, 0, 0};
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t dot = name.find('.', start);
    if (dot == std::string_view::npos) dot = name.size();
    m.push_back(static_cast<std::uint8_t>(dot - start));
    m.insert(m.end(), name.begin() + start, name.begin() + dot);
    start = dot + 1;
  }
  m.insert(m.end(), {0, 0, 1, 0, 1});  // root label, QTYPE A, QCLASS IN
  for (const auto& addr : addrs) {
    bool v4 = addr.Is4();
    m.insert(m.end(), {0xC0, 0x0C, 0, static_cast<std::uint8_t>(v4 ? 1 : 28), 0, 1});
    m.insert(m.end(), {static_cast<std::uint8_t>(ttl >> 24), static_cast<std::uint8_t>(ttl >> 16),
                       static_cast<std::uint8_t>(ttl >> 8), static_cast<std::uint8_t>(ttl)});
    m.insert(m.end(), {0, static_cast<std::uint8_t>(v4 ? 4 : 16)});
    if (v4) {
      auto b = addr.As4();
      m.insert(m.end(), b.begin(), b.end());
    } else {
      const auto& b = addr.As16();
      m.insert(m.end(), b.begin(), b.end());
    }
  }
  return m;
}

// Teaches the map that name resolves to addrs.
inline int Learn(DNSMap& map, std::string_view name, const std::vector<base::Addr>& addrs, std::uint32_t ttl = 3600) {
  return map.ObserveDNSMessage(DNSAnswer(name, addrs, ttl));
}

}  // namespace tamrel::splitrule::fixture
