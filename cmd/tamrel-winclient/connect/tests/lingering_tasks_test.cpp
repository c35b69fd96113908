#include "cmd/tamrel-winclient/connect/lingering_tasks.h"

#include <atomic>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

namespace tamrel::winclient {
namespace {

// A test that gives up on a dial leaves it running; the binary's end must
// not tear down what it uses under it.
class finishLingeringTasksAtTheEnd : public testing::Environment {
 public:
  void TearDown() override { finishLingeringTasks(); }
};

[[maybe_unused]] testing::Environment* const lingeringTasksFinished =
    testing::AddGlobalTestEnvironment(new finishLingeringTasksAtTheEnd);

TEST(LingeringTasksTest, FinishingHurriesWhatCanBeHurriedAndWaitsForEveryTask) {
  std::latch hurried(1);
  std::atomic<bool> hurriedTaskEnded{false};
  startLingeringTask(
      [&] {
        hurried.wait();
        hurriedTaskEnded = true;
      },
      [&] { hurried.count_down(); });

  // Without a hurry the task ends on its own, but only once the finishing
  // has begun.
  std::latch finishing(1);
  std::atomic<bool> slowTaskEnded{false};
  startLingeringTask([&] {
    finishing.wait();
    slowTaskEnded = true;
  });

  bool hurriedEndedAtReturn = false;
  bool slowEndedAtReturn = false;
  std::jthread finisher([&] {
    finishing.count_down();
    finishLingeringTasks();
    hurriedEndedAtReturn = hurriedTaskEnded;
    slowEndedAtReturn = slowTaskEnded;
  });
  finisher.join();
  EXPECT_TRUE(hurriedEndedAtReturn) << "the finishing returned before the hurried task had ended";
  EXPECT_TRUE(slowEndedAtReturn) << "the finishing returned before the task without a hurry had ended";
}

}  // namespace
}  // namespace tamrel::winclient
