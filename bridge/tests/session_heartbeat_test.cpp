// Heartbeat gaps: jittered within a fifth of the base either way.
#include <set>

#include <gtest/gtest.h>

#include "bridge/tests/session_fixture.h"

namespace tamrel::bridge::sessiontest {
namespace {

TEST(SessionHeartbeatTest, GapStaysWithinAFifthOfTheBase) {
  std::mt19937_64 source(7);
  for (int i = 0; i < 10000; ++i) {
    const std::chrono::nanoseconds gap = jitteredHeartbeatGap(heartbeatInterval, source);
    ASSERT_GE(gap, 2400ms);
    ASSERT_LE(gap, 3600ms);
  }
}

// With a base of a few nanoseconds every value of the range shows up, both
// ends included; a base too small to spread stays as it is.
TEST(SessionHeartbeatTest, GapReachesBothEnds) {
  struct Case {
    std::chrono::nanoseconds base;
    std::set<std::int64_t> want;
  };
  const std::vector<Case> cases = {{5ns, {4, 5, 6}}, {10ns, {8, 9, 10, 11, 12}}, {1ns, {0, 1}}, {0ns, {0}}};
  std::mt19937_64 source(11);
  for (const Case& c : cases) {
    std::set<std::int64_t> seen;
    for (int i = 0; i < 1000; ++i) seen.insert(jitteredHeartbeatGap(c.base, source).count());
    EXPECT_EQ(seen, c.want) << "base " << c.base.count() << "ns";
  }
}

// The session's task draws its gaps from that range too, and ends when the
// session stops while it waits.
TEST(SessionHeartbeatTest, SessionWaitsJitteredGapsAndEndsAtStop) {
  TestClock clock;
  BeatGate gate;
  ServerOnLoopback peer(AssigningVIP());
  std::shared_ptr<Bridge> bridge = OpenOverUDP(peer, clock, gate);
  ASSERT_TRUE(bridge);
  ASSERT_TRUE(gate.AwaitFirstGap());
  for (int beat = 0; beat < 3; ++beat) ASSERT_TRUE(gate.Release());
  ASSERT_FALSE(bridge->Stop());
  EXPECT_FALSE(gate.Release());
  for (std::chrono::nanoseconds gap : gate.Gaps()) {
    EXPECT_GE(gap, 2400ms);
    EXPECT_LE(gap, 3600ms);
  }
}

}  // namespace
}  // namespace tamrel::bridge::sessiontest
