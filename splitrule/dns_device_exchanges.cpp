#include "splitrule/dns_device_exchanges.h"

#include <algorithm>

namespace tamrel::splitrule {

bool dnsExchangeSlots::TryStart(std::function<void()> task) {
  std::lock_guard lock(mu_);
  auto slot = std::find_if(slots_.begin(), slots_.end(),
                           [](const Slot& s) { return !s.busy.load(std::memory_order_acquire); });
  if (slot == slots_.end()) return false;
  // The slot's last thread has given it back and is about to end.
  if (slot->thread.joinable()) slot->thread.join();
  slot->busy.store(true, std::memory_order_relaxed);
  std::atomic<bool>* busy = &slot->busy;
  slot->thread = std::jthread([task = std::move(task), busy] {
    task();
    busy->store(false, std::memory_order_release);
  });
  return true;
}

}  // namespace tamrel::splitrule
