// The in-flight slots of the DNS steering device's direct exchanges: each
// running exchange holds one slot and its own thread, and admission never
// waits, so the uplink never stalls on the network.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

namespace tamrel::splitrule {

// Most direct exchanges running at once.
inline constexpr std::size_t dnsDirectMaxInflight = 64;

class dnsExchangeSlots {
 public:
  dnsExchangeSlots() = default;
  dnsExchangeSlots(const dnsExchangeSlots&) = delete;
  dnsExchangeSlots& operator=(const dnsExchangeSlots&) = delete;
  // Joins the exchanges still running; each ends within its resolver's
  // exchange time, or at once when its upstream is closed.
  ~dnsExchangeSlots() = default;

  // Runs task on a thread of its own in a free slot; false at once, task not
  // run, when every slot is taken. The task must own what it touches.
  bool TryStart(std::function<void()> task);

 private:
  struct Slot {
    std::atomic<bool> busy{false};
    std::jthread thread;  // after busy: joined before busy goes
  };

  std::mutex mu_;  // serialises TryStart
  std::array<Slot, dnsDirectMaxInflight> slots_;
};

}  // namespace tamrel::splitrule
