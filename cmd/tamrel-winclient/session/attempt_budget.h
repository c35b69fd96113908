// The time one connect attempt may take from its start to the running
// session, and the limits of the retries around it. The budget runs on the
// steady clock, so a step of the wall clock neither ends nor lengthens it.
#pragma once

#include <chrono>

#include "base/clock.h"

namespace tamrel::winclient {

inline constexpr std::chrono::seconds connectAttemptBudget{480};
inline constexpr int networkChangedMaxAttempts = 3;
// The wait before a retried attempt.
inline constexpr std::chrono::milliseconds attemptRetryPause{500};

struct attemptBudget {
  base::SteadyTime deadline{};
  const base::Clock* clock = &base::RealClock();

  // True from the deadline on.
  bool expired() const { return clock->Now() >= deadline; }
};

attemptBudget newAttemptBudget(std::chrono::nanoseconds duration, const base::Clock& clock = base::RealClock());

}  // namespace tamrel::winclient
