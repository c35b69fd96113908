// The count of changes that can alter how a packet is decided: rules,
// learned DNS bindings, the adapter's source addresses, the tunnel DNS
// servers. A reader that remembers an answer remembers the count it read
// before taking it, and trusts the answer only while the count stays there.
#pragma once

#include <atomic>
#include <cstdint>

namespace tamrel::splitrule {

class decisionGeneration {
 public:
  // Read before the state the answer is taken from: a change made meanwhile
  // has moved the count past the value read, so the answer is not trusted.
  std::uint64_t current() const { return count_.load(std::memory_order_acquire); }
  // Called after each change is in place.
  void advance() { count_.fetch_add(1, std::memory_order_release); }

 private:
  std::atomic<std::uint64_t> count_{0};
};

}  // namespace tamrel::splitrule
