// The step-by-step form of cutting prefixes out of a prefix, one cut at a
// time, that the complement code is checked and measured against.
#pragma once

#include <cstdint>
#include <vector>

#include "base/netip.h"

namespace tamrel::splitrule::reference {

// p minus cut (IPv4): p whole, nothing, or the pieces of p beside cut.
inline std::vector<base::Prefix> Subtract(const base::Prefix& p, const base::Prefix& cut) {
  if (p.Bits() < cut.Bits()) {
    if (!p.Contains(cut.Address())) return {p};
    std::vector<base::Prefix> out;
    auto bytes = cut.Address().As4();
    for (int d = p.Bits() + 1; d <= cut.Bits(); ++d) {
      auto flipped = bytes;
      flipped[(d - 1) / 8] ^= static_cast<std::uint8_t>(0x80 >> ((d - 1) % 8));
      out.push_back(base::Prefix(base::Addr::From4(flipped), d).Masked());
    }
    return out;
  }
  if (cut.Contains(p.Address())) return {};
  return {p};
}

// base minus every cut, one cut at a time in the order given.
inline std::vector<base::Prefix> SubtractEach(const base::Prefix& base, const std::vector<base::Prefix>& cuts) {
  std::vector<base::Prefix> pieces = {base};
  for (const auto& cut : cuts) {
    std::vector<base::Prefix> next;
    for (const auto& piece : pieces) {
      auto part = Subtract(piece, cut);
      next.insert(next.end(), part.begin(), part.end());
    }
    pieces = std::move(next);
  }
  return pieces;
}

}  // namespace tamrel::splitrule::reference
