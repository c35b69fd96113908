// Time as components see it: a steady clock for deadlines and intervals and a
// wall clock for what goes to files and the wire, replaceable in tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace tamrel::base {

using SteadyTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual SteadyTime Now() const = 0;
  virtual WallTime WallNow() const = 0;
};

// Nanoseconds since the Unix epoch, the form kept in atomics and written to
// files; the zero time is 0 both ways ("never").
std::int64_t UnixNanos(WallTime t);
WallTime FromUnixNanos(std::int64_t nanos);

// The process's real clocks; lives for the whole process.
Clock& RealClock();

// A clock that moves only when told to; both times advance together.
class ManualClock final : public Clock {
 public:
  ManualClock();
  SteadyTime Now() const override;
  WallTime WallNow() const override;
  void Advance(std::chrono::nanoseconds by);

 private:
  mutable std::mutex mu_;
  SteadyTime steady_;
  WallTime wall_;
};

// The time of one unit of work (a packet, a call): read from the clock by
// the first step that needs it and the same for every later step, so work
// that needs no time costs no clock read.
class LazyNow {
 public:
  explicit LazyNow(const Clock& clock) : clock_(clock) {}
  SteadyTime operator()() {
    if (!now_) now_ = clock_.Now();
    return *now_;
  }

 private:
  const Clock& clock_;
  std::optional<SteadyTime> now_;
};

}  // namespace tamrel::base
