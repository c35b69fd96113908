// The virtual-IP guard's memory: the flows the host sent from another pool
// address (so replies can find their way back) and the fragments of
// datagrams whose first fragment was rewritten, each bounded in size and
// lifetime. One lock guards all four tables; every operation takes it, but
// whether a flow can be in the table at all is known without it.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "base/clock.h"

namespace tamrel::bridge {

inline constexpr std::size_t vipGuardMaxFlows = 4096;
inline constexpr std::chrono::minutes vipGuardFlowTTL{10};
inline constexpr std::size_t vipGuardMaxFrags = 1024;
inline constexpr std::chrono::seconds vipGuardFragTTL{60};

struct flowKey {
  std::uint8_t proto = 0;
  std::uint16_t cport = 0;  // the host's port
  std::uint16_t rport = 0;  // the remote port
  std::uint32_t rip = 0;    // the remote address
  bool operator==(const flowKey&) const = default;
};

// A fragmented reply: its flow is {proto, the entry's ports, rip}.
struct fragKey {
  std::uint8_t proto = 0;
  std::uint16_t rid = 0;  // IP identification
  std::uint32_t rip = 0;
  bool operator==(const fragKey&) const = default;
};

// A fragmented datagram from the host, as the host sent it.
struct upFragKey {
  std::uint8_t proto = 0;
  std::uint16_t id = 0;
  std::uint32_t src = 0;
  std::uint32_t dst = 0;
  bool operator==(const upFragKey&) const = default;
};

struct guardKeyHash {
  std::size_t operator()(const flowKey& k) const noexcept;
  std::size_t operator()(const fragKey& k) const noexcept;
  std::size_t operator()(const upFragKey& k) const noexcept;
};

class vipGuardTables {
 public:
  // Stores the flow with a fresh lifetime; a new flow beyond the limit
  // evicts the oldest by first insertion, however recently that one was used.
  void rememberFlow(const flowKey& key, std::uint32_t old_src, base::SteadyTime now);
  void forgetFlow(const flowKey& key);
  // The source the host sent a live flow from. When frag_id is given the
  // reply's later fragments are tied to the flow in the same step, so a
  // flow forgotten in between cannot leave them pointing nowhere.
  std::optional<std::uint32_t> lookupFlow(const flowKey& key, base::SteadyTime now,
                                          std::optional<std::uint16_t> frag_id = std::nullopt);
  // The source the host sent the flow of a later reply fragment from.
  std::optional<std::uint32_t> lookupFragment(const fragKey& key, base::SteadyTime now);

  void storeUpFragment(const upFragKey& key, std::uint32_t new_src, base::SteadyTime now);
  std::optional<std::uint32_t> lookupUpFragment(const upFragKey& key, base::SteadyTime now);

  // Read without the lock: with no flow at all there is nothing to forget or
  // map back, which is the data plane's usual case.
  bool hasFlows() const { return flowCount_.load(std::memory_order_acquire) != 0; }
  // Read without the lock: false means the key is not in the flow table, so
  // a packet on a flow the guard never mapped needs neither the lock nor the
  // time. True may also be said of a key the table does not hold.
  bool mayHoldFlow(flowKey key) const {
    return presence_[presenceSlot(key)].load(std::memory_order_acquire) != 0;
  }

  std::size_t FlowCount() const;
  std::size_t FragmentCount() const;
  std::size_t UpFragmentCount() const;

 private:
  struct flowEntry {
    std::uint32_t oldSrc = 0;
    base::SteadyTime exp;
    std::list<flowKey>::iterator order;
  };
  struct fragEntry {
    std::uint16_t cport = 0;
    std::uint16_t rport = 0;
    base::SteadyTime exp;
  };
  struct upFragEntry {
    std::uint32_t newSrc = 0;
    base::SteadyTime exp;
  };
  using flowMap = std::unordered_map<flowKey, flowEntry, guardKeyHash>;

  // The flows counted by a slice of their hash; a count moves only under mu_
  // and in the same step as the flow table, so no key of a zero slot is in
  // it. Four slots per possible flow keep most absent keys in zero slots.
  static constexpr int kPresenceBits = 14;
  static_assert(std::size_t{1} << kPresenceBits >= 4 * vipGuardMaxFlows);
  static_assert(vipGuardMaxFlows + 1 <= 0xFFFF, "a count holds every flow plus the one about to evict another");
  // The top bits of one multiply (Fibonacci hashing): a slot shared by
  // chance or by design costs only a trip through the lock.
  static std::size_t presenceSlot(const flowKey& key) {
    const std::uint64_t packed = (std::uint64_t{key.rip} << 32 | std::uint64_t{key.cport} << 16 | key.rport) ^
                                 (std::uint64_t{key.proto} << 24);
    return static_cast<std::size_t>((packed * 0x9E3779B97F4A7C15ULL) >> (64 - kPresenceBits));
  }
  void countPresenceLocked(const flowKey& key, int by);

  std::optional<std::uint32_t> liveFlowLocked(const flowKey& key, base::SteadyTime now);
  void eraseFlowLocked(flowMap::iterator it);
  void eraseFragmentsOfLocked(const flowKey& key);
  void storeFragmentLocked(const fragKey& key, const flowKey& flow, base::SteadyTime now);
  void publishCountLocked() { flowCount_.store(flows_.size(), std::memory_order_release); }

  mutable std::mutex mu_;
  flowMap flows_;
  std::list<flowKey> order_;  // oldest first
  std::unordered_map<fragKey, fragEntry, guardKeyHash> frags_;
  std::unordered_map<upFragKey, upFragEntry, guardKeyHash> upFrags_;
  std::atomic<std::size_t> flowCount_{0};
  std::array<std::atomic<std::uint16_t>, std::size_t{1} << kPresenceBits> presence_{};
};

}  // namespace tamrel::bridge
