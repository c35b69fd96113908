/*
 * Keeps the guard's memory of flows, reply fragments and outbound fragments, all changed under one
 * mutex. Flows also feed atomic counts that let callers skip the lock, so code that adds or
 * removes a flow must adjust its slot and publish the total before unlocking. Each flow has
 * exactly one node in the insertion list, and its entry holds the iterator to it. Reply fragments
 * point to a flow by its ports and take the address from it, so they cannot outlive it. Expired
 * entries stay until a lookup, a sweep or an eviction removes them.
 */
#include "bridge/vip_guard_tables.h"

#include <iterator>

namespace tamrel::bridge {

namespace {

// The keys come from traffic, the remote side's included, so the bits are
// mixed before the table's modulo sees them.
std::size_t mix(std::uint64_t v) {
  // Each xor-shift and each multiplication by an odd constant can be undone, so different 64-bit
  // inputs stay different.
  v ^= v >> 30;
  v *= 0xbf58476d1ce4e5b9ULL;
  v ^= v >> 27;
  v *= 0x94d049bb133111ebULL;
  v ^= v >> 31;
  return static_cast<std::size_t>(v);
}

// An entry still answers at the exact instant of its expiry.
bool expired(base::SteadyTime exp, base::SteadyTime now) { return exp < now; }

}  // namespace

std::size_t guardKeyHash::operator()(const flowKey& k) const noexcept {
  // The protocol is xored over the remote address's top byte, so TCP (6) to 198.x.y.z and UDP (17)
  // to 209.x.y.z hash alike when the rest matches; the map's key comparison tells them apart.
  return mix((std::uint64_t{k.rip} << 32) ^ (std::uint64_t{k.cport} << 16) ^ k.rport ^ (std::uint64_t{k.proto} << 56));
}

std::size_t guardKeyHash::operator()(const fragKey& k) const noexcept {
  return mix((std::uint64_t{k.rip} << 32) ^ (std::uint64_t{k.rid} << 8) ^ k.proto);
}

std::size_t guardKeyHash::operator()(const upFragKey& k) const noexcept {
  return mix(((std::uint64_t{k.src} << 32) | k.dst) ^ (std::uint64_t{k.id} << 8) ^ k.proto);
}

void vipGuardTables::rememberFlow(const flowKey& key, std::uint32_t old_src, base::SteadyTime now) {
  std::lock_guard lock(mu_);
  if (auto it = flows_.find(key); it != flows_.end()) {
    // Reply fragments tied to an earlier life of the flow must not follow
    // it to another address.
    if (it->second.oldSrc != old_src || expired(it->second.exp, now)) eraseFragmentsOfLocked(key);
    it->second.oldSrc = old_src;
    // A renewed flow keeps its place in order_, so eviction goes by first insertion and not by
    // last use.
    it->second.exp = now + vipGuardFlowTTL;
  } else {
    // The list node must exist before the entry that stores its iterator.
    order_.push_back(key);
    flows_.emplace(key, flowEntry{.oldSrc = old_src, .exp = now + vipGuardFlowTTL, .order = std::prev(order_.end())});
    // Counted before any eviction below, so a reader that sees the evicted
    // flow gone also sees this one present.
    countPresenceLocked(key, +1);
  }
  while (order_.size() > vipGuardMaxFlows) eraseFlowLocked(flows_.find(order_.front()));
  publishCountLocked();
}

void vipGuardTables::forgetFlow(const flowKey& key) {
  std::lock_guard lock(mu_);
  if (auto it = flows_.find(key); it != flows_.end()) eraseFlowLocked(it);
  publishCountLocked();
}

std::optional<std::uint32_t> vipGuardTables::lookupFlow(const flowKey& key, base::SteadyTime now,
                                                        std::optional<std::uint16_t> frag_id) {
  std::lock_guard lock(mu_);
  auto old_src = liveFlowLocked(key, now);
  // Tied to the flow under the same lock, so no other thread can remove the flow in between. A hit
  // does not extend the flow's life; only outbound packets do.
  if (old_src && frag_id) storeFragmentLocked({.proto = key.proto, .rid = *frag_id, .rip = key.rip}, key, now);
  publishCountLocked();
  return old_src;
}

std::optional<std::uint32_t> vipGuardTables::lookupFragment(const fragKey& key, base::SteadyTime now) {
  std::lock_guard lock(mu_);
  auto it = frags_.find(key);
  if (it == frags_.end()) return std::nullopt;
  if (expired(it->second.exp, now)) {
    frags_.erase(it);
    return std::nullopt;
  }
  // Fragments are keyed by IP ID and carry no ports, so the full flow key is rebuilt from those
  // the first fragment left.
  const flowKey flow{.proto = key.proto, .cport = it->second.cport, .rport = it->second.rport, .rip = key.rip};
  // An expired flow takes its fragment entries with it, this one included.
  auto old_src = liveFlowLocked(flow, now);
  // Erased by key because the call above may already have removed the entry and left the iterator
  // dangling.
  if (!old_src) frags_.erase(key);
  publishCountLocked();
  return old_src;
}

void vipGuardTables::storeUpFragment(const upFragKey& key, std::uint32_t new_src, base::SteadyTime now) {
  std::lock_guard lock(mu_);
  // Only a new key needs room. When a sweep of expired entries frees none, the new entry is
  // dropped rather than a live one.
  if (!upFrags_.contains(key) && upFrags_.size() >= vipGuardMaxFrags) {
    std::erase_if(upFrags_, [now](const auto& e) { return expired(e.second.exp, now); });
    if (upFrags_.size() >= vipGuardMaxFrags) return;
  }
  upFrags_.insert_or_assign(key, upFragEntry{.newSrc = new_src, .exp = now + vipGuardFragTTL});
}

std::optional<std::uint32_t> vipGuardTables::lookupUpFragment(const upFragKey& key, base::SteadyTime now) {
  std::lock_guard lock(mu_);
  auto it = upFrags_.find(key);
  if (it == upFrags_.end()) return std::nullopt;
  if (expired(it->second.exp, now)) {
    upFrags_.erase(it);
    return std::nullopt;
  }
  return it->second.newSrc;
}

std::size_t vipGuardTables::FlowCount() const {
  std::lock_guard lock(mu_);
  return flows_.size();
}

std::size_t vipGuardTables::FragmentCount() const {
  std::lock_guard lock(mu_);
  return frags_.size();
}

std::size_t vipGuardTables::UpFragmentCount() const {
  std::lock_guard lock(mu_);
  return upFrags_.size();
}

// May erase the flow without publishing the new total, so callers must do that before they unlock.
std::optional<std::uint32_t> vipGuardTables::liveFlowLocked(const flowKey& key, base::SteadyTime now) {
  auto it = flows_.find(key);
  if (it == flows_.end()) return std::nullopt;
  if (expired(it->second.exp, now)) {
    eraseFlowLocked(it);
    return std::nullopt;
  }
  return it->second.oldSrc;
}

void vipGuardTables::eraseFlowLocked(flowMap::iterator it) {
  // The map node goes last: the steps before it still read its key and its list iterator.
  eraseFragmentsOfLocked(it->first);
  countPresenceLocked(it->first, -1);
  order_.erase(it->second.order);
  flows_.erase(it);
}

void vipGuardTables::countPresenceLocked(const flowKey& key, int by) {
  std::atomic<std::uint16_t>& count = presence_[presenceSlot(key)];
  // Writers hold the mutex, so a separate load and store lose no update. The slot counts flows
  // instead of flagging them: with two flows in a slot, erasing one leaves 1 and the other stays
  // visible.
  count.store(static_cast<std::uint16_t>(count.load(std::memory_order_relaxed) + by), std::memory_order_release);
}

void vipGuardTables::eraseFragmentsOfLocked(const flowKey& key) {
  // Spares the common case a scan of the whole table, which has no index by port.
  if (frags_.empty()) return;
  std::erase_if(frags_, [&key](const auto& e) {
    return e.first.proto == key.proto && e.first.rip == key.rip && e.second.cport == key.cport &&
           e.second.rport == key.rport;
  });
}

void vipGuardTables::storeFragmentLocked(const fragKey& key, const flowKey& flow, base::SteadyTime now) {
  if (!frags_.contains(key) && frags_.size() >= vipGuardMaxFrags) {
    std::erase_if(frags_, [this, now](const auto& e) {
      if (expired(e.second.exp, now)) return true;
      auto owner =
          flows_.find({.proto = e.first.proto, .cport = e.second.cport, .rport = e.second.rport, .rip = e.first.rip});
      // Entries whose flow is gone or expired are useless even before their own expiry. The
      // expired flow itself is left in place here.
      return owner == flows_.end() || expired(owner->second.exp, now);
    });
    if (frags_.size() >= vipGuardMaxFrags) return;
  }
  // A reused IP ID from the same remote now points to the newest flow.
  frags_.insert_or_assign(key, fragEntry{.cport = flow.cport, .rport = flow.rport, .exp = now + vipGuardFragTTL});
}

}  // namespace tamrel::bridge
