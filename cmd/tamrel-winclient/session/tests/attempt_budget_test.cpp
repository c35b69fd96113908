#include <chrono>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "cmd/tamrel-winclient/session/attempt_budget.h"

namespace tamrel::winclient {
namespace {

// The steady time of the clock, with the wall time able to jump on its own.
class SteppingWallClock final : public base::Clock {
 public:
  base::SteadyTime Now() const override { return steady.Now(); }
  base::WallTime WallNow() const override { return steady.WallNow() + wallStep; }
  base::ManualClock steady;
  std::chrono::nanoseconds wallStep{};
};

TEST(AttemptBudgetTest, ExpiresAtItsDeadlineAndNotBefore) {
  SteppingWallClock clock;
  attemptBudget budget = newAttemptBudget(connectAttemptBudget, clock);
  EXPECT_FALSE(budget.expired());
  clock.steady.Advance(connectAttemptBudget - std::chrono::nanoseconds(1));
  EXPECT_FALSE(budget.expired());
  clock.steady.Advance(std::chrono::nanoseconds(1));
  EXPECT_TRUE(budget.expired());
  clock.steady.Advance(std::chrono::seconds(1));
  EXPECT_TRUE(budget.expired());
}

TEST(AttemptBudgetTest, WallClockStepNeitherEndsNorLengthensIt) {
  SteppingWallClock clock;
  attemptBudget budget = newAttemptBudget(connectAttemptBudget, clock);
  clock.wallStep = std::chrono::hours(24);
  EXPECT_FALSE(budget.expired());
  clock.wallStep = -std::chrono::hours(24);
  clock.steady.Advance(connectAttemptBudget);
  EXPECT_TRUE(budget.expired());
}

}  // namespace
}  // namespace tamrel::winclient
