// A manual clock for the cell and shaper tests that counts how often it is
// read: a timer thread reads the clock each time it looks whether its time
// has come, so a test can wait until the thread has looked since the clock
// last moved, instead of sleeping and hoping it did.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "base/clock.h"

namespace tamrel::transport::testclock {

// How long a test waits for a reading or an event before it gives up.
inline constexpr std::chrono::seconds waitLimit{5};

class WatchedClock final : public base::Clock {
 public:
  base::SteadyTime Now() const override {
    std::lock_guard lock(mu_);
    ++readings_;
    cv_.notify_all();
    return clock_.Now();
  }
  base::WallTime WallNow() const override {
    std::lock_guard lock(mu_);
    ++readings_;
    cv_.notify_all();
    return clock_.WallNow();
  }

  // Moves both times on; gives the readings taken before the move.
  std::uint64_t Advance(std::chrono::nanoseconds by) {
    std::lock_guard lock(mu_);
    clock_.Advance(by);
    return readings_;
  }
  std::uint64_t Readings() const {
    std::lock_guard lock(mu_);
    return readings_;
  }

  // Waits until done(readings) holds, woken by every reading and by Notify;
  // false when waitLimit passes first.
  template <typename Done>
  bool WaitUntil(Done done) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, waitLimit, [&] { return done(readings_); });
  }
  bool WaitForReadings(std::uint64_t count) const {
    return WaitUntil([count](std::uint64_t readings) { return readings >= count; });
  }
  // Wakes WaitUntil for an event it waits on besides the readings.
  void Notify() const {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable std::uint64_t readings_ = 0;
  base::ManualClock clock_;
};

}  // namespace tamrel::transport::testclock
