// Waiting for a point in time read from a replaceable clock. Each wait lasts
// the gap the clock shows and the clock is read again after it: on the real
// clock that is one wait to the point, on a manual clock the point comes only
// once a test has moved the clock past it.
#pragma once

#include <chrono>

#include "base/clock.h"

namespace tamrel::transport {

// Waits until clock reads `at` or later, or until done() holds, and gives
// done(). waitFor(gap) blocks for at most gap and may return early (on a
// notification); done() is looked at under the lock waitFor releases.
template <typename WaitFor, typename Done>
bool waitOnClock(const base::Clock& clock, base::SteadyTime at, WaitFor&& waitFor, Done&& done) {
  while (!done()) {
    base::SteadyTime now = clock.Now();
    if (now >= at) return false;
    waitFor(std::chrono::nanoseconds(at - now));
  }
  return true;
}

}  // namespace tamrel::transport
