/*
 * Walks the bootstrap Machine through its stages and checks that each step is accepted only from
 * the stage before it. A step returns an Error that tests false on success; a refused step leaves
 * the stage as it was. Fail is the way out of the forward path, and it records a cause that Err
 * gives back.
 */
#include "wintun/bootstrap.h"

#include <gtest/gtest.h>

namespace tamrel::wintun {
namespace {

// The array order pins the numeric values, from idle at 0 to failed at 7. A value without a name
// prints as its number, so 9 gives "stage-9".
TEST(Stage, Texts) {
  const char* texts[] = {"idle",    "driver-loaded", "adapter-ready", "session-ready",
                         "configured", "running",    "stopped",       "failed"};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(String(static_cast<Stage>(i)), texts[i]);
  EXPECT_EQ(String(static_cast<Stage>(9)), "stage-9");
  EXPECT_EQ(String(static_cast<Stage>(255)), "stage-255");
}

TEST(Machine, MovesForwardOneStepAtATime) {
  Machine machine = NewMachine();
  EXPECT_EQ(machine.Stage(), StageIdle);
  EXPECT_FALSE(machine.DriverLoaded());
  EXPECT_FALSE(machine.AdapterReady("Tamrel-TUN"));
  EXPECT_EQ(machine.Name(), "Tamrel-TUN");
  EXPECT_FALSE(machine.SessionReady());
  EXPECT_FALSE(machine.Configured());
  EXPECT_FALSE(machine.Running());
  EXPECT_FALSE(machine.Stopped());
  EXPECT_EQ(machine.Stage(), StageStopped);
}

// The message names the current stage and the pair the step wanted, so a caller can see which call
// came too early or twice.
TEST(Machine, StepOutOfOrderFailsAndStays) {
  Machine machine;
  base::Error err = machine.SessionReady();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "tamrel/wintun: 引导状态机走错：当前=idle，期望从 adapter-ready → session-ready");
  EXPECT_EQ(machine.Stage(), StageIdle);

  ASSERT_FALSE(machine.DriverLoaded());
  EXPECT_TRUE(machine.DriverLoaded()) << "the same step twice is out of order too";
  // Calling transition directly shows that the starting stage is compared with the current one,
  // here running against driver-loaded.
  EXPECT_EQ(machine.transition(StageRunning, StageStopped).Message(),
            "tamrel/wintun: 引导状态机走错：当前=driver-loaded，期望从 running → stopped");
}

// The empty name is refused before anything changes: the stage stays at driver-loaded and no name
// is stored.
TEST(Machine, AdapterReadyNeedsAName) {
  Machine machine;
  ASSERT_FALSE(machine.DriverLoaded());
  EXPECT_EQ(machine.AdapterReady("").Message(), "tamrel/wintun: AdapterReady 需要非空適配器名");
  EXPECT_EQ(machine.Stage(), StageDriverLoaded);
  EXPECT_EQ(machine.Name(), "");
}

TEST(Machine, FailLeavesStoppedAndFailedAlone) {
  const base::Error first = base::NewError("first");
  struct Case {
    int steps;  // forward steps taken before Fail
    Stage want;
  } cases[] = {{0, StageFailed}, {3, StageFailed}, {5, StageFailed}, {6, StageStopped}};
  for (const auto& c : cases) {
    Machine machine;
    // Each entry is legal only after those before it, so c.steps = 3 ends at session-ready and 6
    // ends at stopped.
    base::Error (*const steps[])(Machine&) = {
        [](Machine& m) { return m.DriverLoaded(); }, [](Machine& m) { return m.AdapterReady("a"); },
        [](Machine& m) { return m.SessionReady(); }, [](Machine& m) { return m.Configured(); },
        [](Machine& m) { return m.Running(); },      [](Machine& m) { return m.Stopped(); }};
    for (int i = 0; i < c.steps; ++i) ASSERT_FALSE(steps[i](machine));
    machine.Fail(first);
    EXPECT_EQ(machine.Stage(), c.want) << c.steps;
    // The cause must be recorded exactly when the stage became failed; a stopped machine does not
    // take it.
    EXPECT_EQ(machine.Err() == first, c.want == StageFailed) << c.steps;
  }

  Machine failed;
  failed.Fail(first);
  failed.Fail(base::NewError("second"));
  EXPECT_EQ(failed.Err(), first) << "a second Fail keeps the first cause";
}

}  // namespace
}  // namespace tamrel::wintun
