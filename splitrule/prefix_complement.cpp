#include "splitrule/prefix_complement.h"

#include <algorithm>

namespace tamrel::splitrule {

namespace {

using base::Addr;
using base::Prefix;

bool CutLess(const Prefix& a, const Prefix& b) {
  if (auto c = a.Address() <=> b.Address(); c != 0) return c < 0;
  return a.Bits() < b.Bits();
}

// The address with bit i (0 = most significant, in the family's own width) set.
Addr WithBitSet(const Addr& addr, int i) {
  if (addr.Is4()) {
    auto bytes = addr.As4();
    bytes[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
    return Addr::From4(bytes);
  }
  auto bytes = addr.As16();
  bytes[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
  return Addr::From16(bytes);
}

// Cuts are masked, inside node, at least as long as it and sorted by CutLess.
// The pieces are the largest blocks of node that touch no cut: each is the
// sibling of a block on the way down to a cut.
void Carve(const Prefix& node, std::span<const Prefix> cuts, std::vector<Prefix>& out) {
  if (cuts.empty()) {
    out.push_back(node);
    return;
  }
  // A cut equal to the node has the node's first address and the shortest
  // length among the cuts there, so it sorts first.
  if (cuts.front().Bits() == node.Bits()) return;
  Prefix left(node.Address(), node.Bits() + 1);
  Prefix right(WithBitSet(node.Address(), node.Bits()), node.Bits() + 1);
  auto split = std::lower_bound(cuts.begin(), cuts.end(), right.Address(),
                                [](const Prefix& cut, const Addr& addr) { return cut.Address() < addr; });
  auto at = static_cast<std::size_t>(split - cuts.begin());
  Carve(left, cuts.first(at), out);
  Carve(right, cuts.subspan(at), out);
}

}  // namespace

void SortCutsByAddress(std::vector<Prefix>& cuts) { std::sort(cuts.begin(), cuts.end(), CutLess); }

void AppendComplement(const Prefix& base, std::span<const Prefix> sorted_cuts, std::vector<Prefix>& out) {
  if (!base.IsValid()) return;
  Prefix masked = base.Masked();
  Addr first = masked.Address();
  Addr last = masked.Last();
  auto lo = std::lower_bound(sorted_cuts.begin(), sorted_cuts.end(), first,
                             [](const Prefix& cut, const Addr& addr) { return cut.Address() < addr; });
  auto hi = std::upper_bound(lo, sorted_cuts.end(), last,
                             [](const Addr& addr, const Prefix& cut) { return addr < cut.Address(); });
  std::vector<Prefix> inside;
  for (auto it = lo; it != hi; ++it) {
    if (it->Bits() >= masked.Bits()) inside.push_back(*it);
  }
  Carve(masked, inside, out);
}

std::vector<Prefix> ComplementPrefixes(const Prefix& base, const std::vector<Prefix>& subs) {
  std::vector<Prefix> out;
  if (!base.IsValid()) return out;
  std::vector<Prefix> cuts;
  for (const auto& sub : subs) {
    if (sub.IsValid() && sub.Address().BitLen() == base.Address().BitLen()) cuts.push_back(sub.Masked());
  }
  SortCutsByAddress(cuts);
  AppendComplement(base, cuts, out);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tamrel::splitrule
