/*
 * Keeps the split filter's answers in a small table of destinations plus one remembered source. An
 * address becomes a key, the key picks a single slot, and another address landing there replaces
 * what it held. Restart has to run before slotFor, which reads the current generation without
 * checking that there is one.
 */
#include "splitrule/filter_cache.h"

#include <bit>
#include <cstring>

namespace tamrel::splitrule {

namespace {

std::size_t SlotIndex(const filterCache::addrKey& key) {
  static_assert(std::has_single_bit(filterCacheSlots), "slots are picked by the top bits of a hash");
  constexpr int kIndexBits = std::countr_zero(filterCacheSlots);
  // An IPv4 address sits in the top half of the low word: fold the halves
  // down before the top bits of a Fibonacci hash pick the slot.
  std::uint64_t folded = key.high ^ key.low;
  folded ^= folded >> 32;
  const std::uint64_t mixed = folded * 0x9E3779B97F4A7C15ull;
  // With 64 slots kIndexBits is 6, so the shift by 58 leaves an index from 0 to 63.
  return static_cast<std::size_t>(mixed >> (64 - kIndexBits));
}

}  // namespace

filterCache::addrKey filterCache::addrKey::Of(const base::Addr& addr) {
  addrKey key;
  std::memcpy(&key.high, addr.As16().data(), sizeof key.high);
  std::memcpy(&key.low, addr.As16().data() + sizeof key.high, sizeof key.low);
  // The family keeps an IPv4 address apart from an IPv6 one with the same 16 bytes.
  key.family = addr.Is4() ? 4 : addr.Is6() ? 6 : 0;
  return key;
}

void filterCache::Restart(std::uint64_t generation, std::shared_ptr<DNSResolver> resolver) {
  generation_ = generation;
  resolver_ = std::move(resolver);
  tunnelDNSOnly_ = resolver_ && resolver_->TunnelDNSOnly();
  // The source answer carries no generation of its own, unlike a slot, so it must be dropped here.
  source_.reset();
}

filterCache::destination& filterCache::slotFor(const base::Addr& addr) {
  const addrKey key = addrKey::Of(addr);
  destination& slot = slots_[SlotIndex(key)];
  if (slot.key != key || slot.generation != *generation_) {
    slot = destination{.key = key,
                       .generation = *generation_,
                       .addr = addr,
                       .tunnelDNSTarget = resolver_ && resolver_->tunnelDNSTarget(addr),
                       .decision = std::nullopt};
  }
  return slot;
}

std::optional<bool> filterCache::sourceAllowed(const base::Addr& addr) const {
  if (source_ && *source_ == addrKey::Of(addr)) return sourceAllowed_;
  return std::nullopt;
}

void filterCache::rememberSource(const base::Addr& addr, bool allowed) {
  source_ = addrKey::Of(addr);
  sourceAllowed_ = allowed;
}

}  // namespace tamrel::splitrule
