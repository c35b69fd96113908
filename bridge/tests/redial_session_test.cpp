// Moving a session to a fresh carrier, and where the ladder's plan redials:
// failed attempts leave the session as it was, a stop during a redial closes
// the carrier it brings, and the plan starts at the connected rung, walks on
// while redials fail and comes back after a success.
#include <atomic>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge/redial_plan.h"
#include "bridge/tests/session_fixture.h"

namespace tamrel::bridge::sessiontest {
namespace {

using ::testing::ElementsAre;

TEST(RedialTest, ThreeFailedAttemptsLeaveTheConnectionUnchanged) {
  ServerOnLoopback peer(AssigningVIP());
  RescueDriver driver;
  std::atomic<int> calls = 0;
  std::shared_ptr<Bridge> bridge = driver.Open(peer, [&calls](const base::Context&) -> base::Result<packetTransport> {
    ++calls;
    return base::Fail(base::NewError("no route"));
  });
  ASSERT_TRUE(bridge);
  const std::shared_ptr<transport::PacketConn> conn = SessionTestPeer::Conn(*bridge);
  const std::string endpoint = bridge->RemoteEndpoint();
  const base::testsupport::LogCapture log;

  EXPECT_FALSE(SessionTestPeer::Redial(*bridge));
  EXPECT_EQ(calls.load(), 3);
  EXPECT_THAT(log.Lines(), ElementsAre("tamrel/bridge: 换路重拨第 1/3 次失败：no route",
                                       "tamrel/bridge: 换路重拨第 2/3 次失败：no route",
                                       "tamrel/bridge: 换路重拨第 3/3 次失败：no route"));
  EXPECT_EQ(SessionTestPeer::Conn(*bridge), conn);
  EXPECT_EQ(SessionTestPeer::Tunnel(*bridge).RebindGen(), 0u);
  EXPECT_EQ(bridge->RemoteEndpoint(), endpoint);
  EXPECT_EQ(bridge->Stats().Transport, "udp");
  EXPECT_EQ(bridge->State(), stateConnected) << "the caller decides what a failed redial means";
  EXPECT_FALSE(SessionTestPeer::RedialActive(*bridge));

  // The old carrier still carries: an echo comes back on it.
  const base::SteadyTime echoBefore = SessionTestPeer::Tunnel(*bridge).LastEchoSteady();
  driver.clock.Advance(1ms);
  ASSERT_FALSE(SessionTestPeer::Tunnel(*bridge).SendHeartbeat());
  EXPECT_TRUE(Eventually([&] { return SessionTestPeer::Tunnel(*bridge).LastEchoSteady() > echoBefore; }));
}

// The redial finishes its dial after the session stopped: what it brings is
// closed, and the stop's state and reason stay.
TEST(RedialTest, StopDuringRedialClosesTheNewConnection) {
  ServerOnLoopback peer(AssigningVIP());
  RescueDriver driver;
  std::promise<void> dialling, finish;
  std::shared_future<void> finishing = finish.get_future().share();
  std::shared_ptr<transport::PacketConn> fresh = peer.UDPRung().carrier.conn;
  std::shared_ptr<Bridge> bridge =
      driver.Open(peer, [&, finishing](const base::Context&) -> base::Result<packetTransport> {
        dialling.set_value();
        finishing.wait();
        return packetTransport{fresh, peer.address, "udp"};
      });
  ASSERT_TRUE(bridge);
  bool redialed = true;
  std::jthread redial([&] { redialed = SessionTestPeer::Redial(*bridge); });
  dialling.get_future().wait();

  ASSERT_FALSE(bridge->Stop());
  finish.set_value();
  redial.join();

  EXPECT_FALSE(redialed);
  EXPECT_TRUE(fresh->SetReadDeadline(transport::kNoDeadline)) << "a closed connection refuses deadlines";
  EXPECT_EQ(bridge->State(), stateStopped);
  EXPECT_EQ(bridge->Reason(), "");
  EXPECT_EQ(bridge->Stats().Transport, "udp");
  EXPECT_EQ(SessionTestPeer::Tunnel(*bridge).RebindGen(), 0u);
}

struct PlanWordsCase {
  const char* name;
  int quicPort, tlsPort, wsPort;
  std::string connected;
  std::vector<std::string> want;
};

class RedialPlanWordsTest : public ::testing::TestWithParam<PlanWordsCase> {};

TEST_P(RedialPlanWordsTest, PlanStartsAtTheConnectedRungAndWrapsRound) {
  const PlanWordsCase& c = GetParam();
  connectOptions options;
  options.quicPort = c.quicPort;
  options.tlsPort = c.tlsPort;
  options.wsPort = c.wsPort;
  EXPECT_EQ(ladderRedialWords(c.connected, options), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Ladders, RedialPlanWordsTest,
    ::testing::Values(PlanWordsCase{"TLSLadderOnTLS", 0, 443, 0, "tls", {"tls", "tcp", "udp"}},
                      PlanWordsCase{"TLSLadderOnUDP", 0, 443, 0, "udp", {"udp", "tls", "tcp"}},
                      PlanWordsCase{"UDPAndTCPOnTCP", 0, 0, 0, "tcp", {"tcp", "udp", "tcp"}},
                      PlanWordsCase{"FullLadderOnWS", 8443, 443, 8080, "ws", {"ws", "tcp", "udp"}},
                      PlanWordsCase{"FullLadderOnQUIC", 8443, 443, 8080, "quic", {"quic", "tls", "ws"}},
                      PlanWordsCase{"WordOffTheLadder", 0, 443, 0, "wss", {"udp", "tls", "tcp"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct PlanCallsCase {
  const char* name;
  std::vector<bool> succeeds;  // outcome of each call, in order
  std::vector<int> entries;    // the entry each call ran
};

class RedialPlanCallsTest : public ::testing::TestWithParam<PlanCallsCase> {};

TEST_P(RedialPlanCallsTest, FailuresWalkOnAndSuccessComesBack) {
  const PlanCallsCase& c = GetParam();
  std::vector<int> ran;
  std::size_t call = 0;
  std::vector<RedialFunc> seq;
  for (int entry = 0; entry < redialMaxAttempts; ++entry) {
    seq.push_back([&, entry](const base::Context&) -> base::Result<packetTransport> {
      ran.push_back(entry);
      if (c.succeeds.at(call++)) return packetTransport{};
      return base::Fail(ErrNoTunnel);
    });
  }
  redialPlan plan(std::move(seq));
  for (bool succeeds : c.succeeds) EXPECT_EQ(plan.call(base::Context::Background()).has_value(), succeeds);
  EXPECT_EQ(ran, c.entries);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, RedialPlanCallsTest,
    ::testing::Values(PlanCallsCase{"SecondSucceeds", {false, true, false}, {0, 1, 0}},
                      PlanCallsCase{"ThreeFailuresWrap", {false, false, false, true}, {0, 1, 2, 0}},
                      PlanCallsCase{"SuccessesStayFirst", {true, true}, {0, 0}},
                      PlanCallsCase{"ThirdSucceeds", {false, false, true, false}, {0, 1, 2, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tamrel::bridge::sessiontest
