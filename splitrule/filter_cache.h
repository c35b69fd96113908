// What the split filter's reading task remembers between packets: the
// answers for the last few destinations and for the last source address,
// each taken under one decision generation and forgotten when it moves.
// One task reads through the filter at a time, so the memory takes no lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/netip.h"
#include "splitrule/controller.h"
#include "splitrule/dns_resolver.h"

namespace tamrel::splitrule {

// Destinations remembered at once; a slot is picked by the address alone.
// Enough for the flows a busy system keeps open at once to meet each other
// seldom in one slot.
inline constexpr std::size_t filterCacheSlots = 64;

class filterCache {
 public:
  // An address as the cache compares it, in two words and the family: the
  // addresses read from packets carry no zone.
  struct addrKey {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    std::uint8_t family = 0;  // 0 for the invalid address
    static addrKey Of(const base::Addr& addr);
    bool operator==(const addrKey&) const = default;
  };

  struct destination {
    addrKey key;  // of the invalid address: the slot was never used
    std::uint64_t generation = 0;  // the slot is free under any other
    base::Addr addr;
    bool tunnelDNSTarget = false;
    // None until a packet to the address reached the controller's decision.
    std::optional<standingDecision> decision;
  };

  // The generation the answers were taken under; none before the first.
  std::optional<std::uint64_t> generation() const { return generation_; }
  // Forgets every answer; from now on they are taken under generation,
  // with resolver (may be null) the filter's resolver at that generation.
  // Slots of an older generation stay where they are, and count as free.
  void Restart(std::uint64_t generation, std::shared_ptr<DNSResolver> resolver);

  DNSResolver* resolver() const { return resolver_.get(); }
  bool tunnelDNSOnly() const { return tunnelDNSOnly_; }

  // The slot of addr (valid): its answers, or a slot made free for it.
  destination& slotFor(const base::Addr& addr);

  // The source test's answer for addr, when it was given under this
  // generation for the same address.
  std::optional<bool> sourceAllowed(const base::Addr& addr) const;
  void rememberSource(const base::Addr& addr, bool allowed);

 private:
  std::optional<std::uint64_t> generation_;
  std::shared_ptr<DNSResolver> resolver_;
  bool tunnelDNSOnly_ = false;
  std::array<destination, filterCacheSlots> slots_;
  std::optional<addrKey> source_;
  bool sourceAllowed_ = false;
};

}  // namespace tamrel::splitrule
