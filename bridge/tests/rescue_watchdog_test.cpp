// The rescue of a session on a clock that moves only when told: silence up
// to the limit and just over it, a redial that stays unanswered, echoes that
// stop while the client sends, echoes that never came, and a redial that
// never comes back. The watchdogs' ticks are released one by one.
#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge/tests/session_fixture.h"

namespace tamrel::bridge::sessiontest {
namespace {

using ::testing::Contains;

// A redial to the same server over a fresh UDP socket, counting its calls.
RedialFunc CountingRedial(ServerOnLoopback& peer, std::atomic<int>& calls) {
  return [&peer, &calls](const base::Context&) -> base::Result<packetTransport> {
    ++calls;
    packetTransport fresh = peer.UDPRung().carrier;
    fresh.transport = "udp";
    return fresh;
  };
}

// Waits for the first beat's echo, then mutes the server: the silence runs
// from the clock's time now.
void EchoOnceThenMute(ServerOnLoopback& peer, Bridge& bridge) {
  ASSERT_TRUE(Eventually([&] { return SessionTestPeer::Tunnel(bridge).PeerEchoSeen(); }));
  peer.server->SetEchoMuted(true);
}

struct SilenceCase {
  const char* name;
  std::chrono::nanoseconds silence;
  int redials;
};

class RescueSilenceTest : public ::testing::TestWithParam<SilenceCase> {};

TEST_P(RescueSilenceTest, RedialStartsOnlyPastTwiceTheBeat) {
  const SilenceCase& c = GetParam();
  ServerOnLoopback peer(AssigningVIP());
  RescueDriver driver;
  std::atomic<int> calls = 0;
  std::shared_ptr<Bridge> bridge = driver.Open(peer, CountingRedial(peer, calls));
  ASSERT_TRUE(bridge);
  EchoOnceThenMute(peer, *bridge);

  driver.clock.Advance(c.silence);
  ASSERT_TRUE(driver.watchdog.Release());
  EXPECT_EQ(calls.load(), c.redials);
  EXPECT_EQ(SessionTestPeer::Tunnel(*bridge).RebindGen(), static_cast<std::uint64_t>(c.redials));
  EXPECT_EQ(bridge->State(), stateConnected);
}

INSTANTIATE_TEST_SUITE_P(Silence, RescueSilenceTest,
                         ::testing::Values(SilenceCase{"AtTheLimit", 2 * RescueDriver::kBeat, 0},
                                           SilenceCase{"JustOver", 2 * RescueDriver::kBeat + 1ns, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A redial the server never answers is not repeated; the session ends once
// the redial is older than its window. An echo after a redial answers it, so
// the next silence redials afresh.
TEST(RescueTest, UnansweredRedialEndsTheSessionAfterItsWindow) {
  ServerOnLoopback peer(AssigningVIP());
  RescueDriver driver;
  std::atomic<int> calls = 0;
  std::shared_ptr<Bridge> bridge = driver.Open(peer, CountingRedial(peer, calls));
  ASSERT_TRUE(bridge);
  EchoOnceThenMute(peer, *bridge);
  const base::testsupport::LogCapture log;

  driver.clock.Advance(2 * RescueDriver::kBeat + 1ns);
  ASSERT_TRUE(driver.watchdog.Release());
  ASSERT_EQ(calls.load(), 1);

  // Answered: the echo of a heartbeat on the new carrier.
  peer.server->SetEchoMuted(false);
  const base::SteadyTime echoBefore = SessionTestPeer::Tunnel(*bridge).LastEchoSteady();
  ASSERT_FALSE(SessionTestPeer::Tunnel(*bridge).SendHeartbeat());
  ASSERT_TRUE(Eventually([&] {
    return SessionTestPeer::Tunnel(*bridge).LastEchoSteady() > echoBefore;
  }));
  peer.server->SetEchoMuted(true);
  driver.clock.Advance(2 * RescueDriver::kBeat + 1ns);
  ASSERT_TRUE(driver.watchdog.Release());
  ASSERT_EQ(calls.load(), 2);

  // Unanswered: no third redial, and the end once the window has passed.
  driver.clock.Advance(RescueDriver::kGiveUp);
  ASSERT_TRUE(driver.watchdog.Release());
  EXPECT_EQ(calls.load(), 2);
  EXPECT_EQ(bridge->State(), stateConnected);
  driver.clock.Advance(1ns);
  EXPECT_FALSE(driver.watchdog.Release());
  EXPECT_EQ(calls.load(), 2);
  EXPECT_EQ(bridge->State(), stateError);
  EXPECT_EQ(bridge->Reason(), "session unresponsive after transport rescue");
  EXPECT_THAT(log.Lines(), Contains("tamrel/bridge: 零入站静默 ≥2s（2×心跳基准），换路重拨续流"));
  EXPECT_THAT(log.Lines(), Contains("tamrel/bridge: 换路续流成功（第 1/3 次）：传输 udp（会话续命，内层流无感）"));
  EXPECT_THAT(log.Lines(), Contains("tamrel/bridge: 有界救援窗（5s）内持续零入站，判定真死"));
}

// Silence with a redial that gives up ends the session as kicked.
TEST(RescueTest, SilenceWhoseRedialFailsEndsTheSession) {
  ServerOnLoopback peer(AssigningVIP());
  RescueDriver driver;
  std::atomic<int> calls = 0;
  std::shared_ptr<Bridge> bridge = driver.Open(peer, [&calls](const base::Context&) -> base::Result<packetTransport> {
    ++calls;
    return base::Fail(ErrNoTunnel);
  });
  ASSERT_TRUE(bridge);
  EchoOnceThenMute(peer, *bridge);

  driver.clock.Advance(2 * RescueDriver::kBeat + 1ns);
  EXPECT_FALSE(driver.watchdog.Release());
  EXPECT_EQ(calls.load(), redialMaxAttempts);
  EXPECT_EQ(bridge->State(), stateError);
  EXPECT_EQ(bridge->Reason(), "session unresponsive, possibly kicked");
}

struct LivenessCase {
  const char* name;
  std::chrono::nanoseconds sinceEcho;  // the server's last echo, before the tick
  std::chrono::nanoseconds sinceSent;  // the client's last frame, before the tick
  bool ends;
};

class RescueLivenessTest : public ::testing::TestWithParam<LivenessCase> {};

// Without a redial the silence rescue stays out, so the liveness check alone
// decides: echoes gone too long while the client sends end the session; a
// client that has not sent lately is never judged.
TEST_P(RescueLivenessTest, EchoesGoneWhileSendingEndTheSession) {
  const LivenessCase& c = GetParam();
  ServerOnLoopback peer(AssigningVIP());
  RescueDriver driver;
  std::shared_ptr<Bridge> bridge = driver.Open(peer, {});
  ASSERT_TRUE(bridge);
  EchoOnceThenMute(peer, *bridge);

  driver.clock.Advance(c.sinceEcho - c.sinceSent);
  ASSERT_FALSE(SessionTestPeer::Tunnel(*bridge).SendHeartbeat());
  driver.clock.Advance(c.sinceSent);
  EXPECT_EQ(driver.watchdog.Release(), !c.ends);
  if (c.ends) {
    EXPECT_EQ(bridge->State(), stateError);
    EXPECT_EQ(bridge->Reason(), "session unresponsive, possibly kicked");
  } else {
    EXPECT_EQ(bridge->State(), stateConnected);
  }
}

constexpr auto kPastLiveness = RescueDriver::kLiveness + 1ns;
INSTANTIATE_TEST_SUITE_P(
    Liveness, RescueLivenessTest,
    ::testing::Values(LivenessCase{"EchoAtTheLimit", RescueDriver::kLiveness, 0ns, false},
                      LivenessCase{"EchoPastTheLimit", kPastLiveness, 0ns, true},
                      LivenessCase{"SentTwoBeatsAgo", kPastLiveness, 2 * RescueDriver::kBeat, true},
                      LivenessCase{"QuietLongerThanTwoBeats", kPastLiveness, 2 * RescueDriver::kBeat + 1ns, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A server that never echoes: the session lives out its no-echo span and
// ends at the first tick after it.
TEST(RescueTest, NoEchoEverEndsTheSessionPastItsSpan) {
  ServerOnLoopback peer(AssigningVIP({.muteEchoes = true}));
  RescueDriver driver;
  std::shared_ptr<Bridge> bridge = driver.Open(peer, {});
  ASSERT_TRUE(bridge);
  ASSERT_NE(SessionTestPeer::Tunnel(*bridge).LastOutboundSteady(), base::SteadyTime{}) << "the first beat went";

  driver.clock.Advance(RescueDriver::kNoEcho);
  ASSERT_TRUE(driver.watchdog.Release());
  EXPECT_EQ(bridge->State(), stateConnected);
  driver.clock.Advance(1ns);
  EXPECT_FALSE(driver.watchdog.Release());
  EXPECT_EQ(bridge->State(), stateError);
  EXPECT_EQ(bridge->Reason(), "downlink dead since birth, no echo ever");
  EXPECT_FALSE(SessionTestPeer::Tunnel(*bridge).PeerEchoSeen());
}

// A redial that never returns: the silence rescue does not start a second
// one meanwhile, and the hard bound ends the session just past its limit,
// which also ends the dial.
TEST(RescueTest, HungRedialIsEndedByTheHardBound) {
  ServerOnLoopback peer(AssigningVIP());
  RescueDriver driver;
  std::atomic<int> calls = 0;
  std::shared_ptr<Bridge> bridge =
      driver.Open(peer, [&calls](const base::Context& ctx) -> base::Result<packetTransport> {
        ++calls;
        ctx.WaitFor(std::chrono::minutes(1));
        return base::Fail(ctx.Err());
      });
  ASSERT_TRUE(bridge);
  EchoOnceThenMute(peer, *bridge);
  bool redialed = true;
  std::jthread failing([&] { redialed = SessionTestPeer::Redial(*bridge); });
  ASSERT_TRUE(Eventually([&] { return calls.load() == 1; }));

  driver.clock.Advance(RescueDriver::kAttempt);
  ASSERT_TRUE(driver.watchdog.Release());
  ASSERT_TRUE(driver.hardBound.Release());
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(bridge->State(), stateConnected);

  driver.clock.Advance(1ns);
  EXPECT_FALSE(driver.hardBound.Release());
  failing.join();
  EXPECT_FALSE(redialed);
  EXPECT_EQ(calls.load(), 1) << "the stop ends the attempts too";
  EXPECT_EQ(bridge->State(), stateError);
  EXPECT_EQ(bridge->Reason(), "rescue attempt hung, session unresponsive");
  EXPECT_FALSE(SessionTestPeer::RedialActive(*bridge));
}

}  // namespace
}  // namespace tamrel::bridge::sessiontest
