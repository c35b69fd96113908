/*
 * Fixes the deadline at now plus duration; clock must outlive the returned budget.
 */
#include "cmd/tamrel-winclient/session/attempt_budget.h"

namespace tamrel::winclient {

attemptBudget newAttemptBudget(std::chrono::nanoseconds duration, const base::Clock& clock) {
  return attemptBudget{.deadline = clock.Now() + duration, .clock = &clock};
}

}  // namespace tamrel::winclient
