#include "base/clock.h"

namespace tamrel::base {

namespace {
class SystemClock final : public Clock {
 public:
  SteadyTime Now() const override { return std::chrono::steady_clock::now(); }
  WallTime WallNow() const override { return std::chrono::system_clock::now(); }
};
}  // namespace

std::int64_t UnixNanos(WallTime t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

WallTime FromUnixNanos(std::int64_t nanos) {
  return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::nanoseconds(nanos)));
}

Clock& RealClock() {
  static SystemClock* clock = new SystemClock();
  return *clock;
}

// Starts from a fixed, recognisable wall time and a steady time well away from
// zero, so that "zero means unset" never collides with a test's time.
ManualClock::ManualClock()
    : steady_(SteadyTime(std::chrono::hours(1000))),
      wall_(WallTime(std::chrono::seconds(1767139200))) {}

SteadyTime ManualClock::Now() const {
  std::lock_guard lock(mu_);
  return steady_;
}

WallTime ManualClock::WallNow() const {
  std::lock_guard lock(mu_);
  return wall_;
}

void ManualClock::Advance(std::chrono::nanoseconds by) {
  std::lock_guard lock(mu_);
  steady_ += by;
  wall_ += std::chrono::duration_cast<WallTime::duration>(by);
}

}  // namespace tamrel::base
