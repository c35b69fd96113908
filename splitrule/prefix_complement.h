// Cutting prefixes out of a prefix: what is left of a direct block once the
// addresses that must stay in the tunnel are removed from it.
#pragma once

#include <span>
#include <vector>

#include "base/netip.h"

namespace tamrel::splitrule {

// The base (host bits cleared) minus every prefix of subs that is valid, of
// the base's family, at least as long as the base and inside it; sorted by
// length, then by address. Other prefixes of subs are ignored.
std::vector<base::Prefix> ComplementPrefixes(const base::Prefix& base, const std::vector<base::Prefix>& subs);

// The same over cuts already masked and sorted with SortCutsByAddress; cuts
// of the other family, outside base or shorter than it are skipped, so one
// sorted list of both families can serve many bases. Appends the pieces
// unsorted.
void AppendComplement(const base::Prefix& base, std::span<const base::Prefix> sorted_cuts,
                      std::vector<base::Prefix>& out);

// Orders masked prefixes by family, then address, then length.
void SortCutsByAddress(std::vector<base::Prefix>& cuts);

}  // namespace tamrel::splitrule
