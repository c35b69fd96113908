#include "cmd/tamrel-winclient/connect/process_values.h"

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tamrel::winclient {
namespace {

// Rounds of the race below: a clear that does not wait shows only when it
// gets ahead of the hook's release, which most rounds it does.
constexpr int kClearRounds = 50;

// The GUI clears the hook before its record goes: the clear has to wait out
// a call that is inside the old hook, and no later call may reach it.
TEST(UpdateNoticeHookTest, AClearWaitsOutTheCallInFlightAndTheOldHookHearsNoMore) {
  updateOffer offer;
  offer.Available = true;
  offer.LatestVersion = "2099123100001";
  for (int round = 0; round < kClearRounds; ++round) {
    std::latch inside(1);
    std::latch release(1);
    std::atomic<int> oldCalls{0};
    std::atomic<bool> oldHookLeft{false};
    setUpdateNoticeHook([&](const updateOffer&) {
      ++oldCalls;
      inside.count_down();
      release.wait();
      oldHookLeft = true;
    });
    std::jthread notifying([&] { callUpdateNoticeHook(offer); });
    inside.wait();

    std::latch clearing(1);
    bool leftWhenCleared = false;
    std::jthread clearer([&] {
      clearing.count_down();
      setUpdateNoticeHook(nullptr);
      leftWhenCleared = oldHookLeft;
    });
    clearing.wait();
    release.count_down();
    clearer.join();
    notifying.join();
    ASSERT_TRUE(leftWhenCleared) << "round " << round << ": the clear returned while the old hook was still running";

    callUpdateNoticeHook(offer);
    ASSERT_EQ(oldCalls, 1) << "round " << round << ": a call after the clear reached the old hook";
  }

  std::vector<std::string> heard;
  setUpdateNoticeHook([&](const updateOffer& o) { heard.push_back(o.LatestVersion); });
  callUpdateNoticeHook(offer);
  setUpdateNoticeHook(nullptr);
  EXPECT_EQ(heard, std::vector<std::string>{"2099123100001"}) << "a hook set after a clear is heard";
}

}  // namespace
}  // namespace tamrel::winclient
