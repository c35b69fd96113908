// The main ladder and an "auto" entry's own ladder against in-process peers:
// which rung connects, where it went, and what an unreachable server reports.
// A blackholed UDP rung spends its whole 3 s budget, so only the fallback
// cases pay it.
#include <openssl/tls1.h>


#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge/tests/ladder_fixture.h"

namespace tamrel::bridge::testing {
namespace {

using ::testing::HasSubstr;

TEST_F(LadderTest, UDPOpenGivesConnectedSessionWithoutProbe) {
  // Echoes muted: a probing rung would wait out its probe window and fail.
  server({.muteEchoes = true});
  const std::uint16_t port = serveUDP();
  LogCapture log;

  auto bridge = Connect(loopbackAddress(port), kPSK);
  ASSERT_TRUE(bridge) << bridge.error().Message();
  const Stats stats = (*bridge)->Stats();
  EXPECT_EQ(stats.State, stateConnected);
  EXPECT_EQ(stats.Transport, "udp");
  EXPECT_EQ(stats.VirtualIP, kVIP);
  EXPECT_EQ((*bridge)->RemoteEndpoint(), loopbackAddress(port));
  EXPECT_EQ((*bridge)->ConnectedEntry(), "");
  EXPECT_THAT(log.Lines(), ::testing::Contains("tamrel/bridge: 建连落点 主梯 "));
  EXPECT_EQ(server().HellosSeen(), 1);
  EXPECT_TRUE((*bridge)->Stop().ok());
}

struct FallbackCase {
  const char* name;
  bool tlsOn443;
  std::string transport;
  bool remoteOn443;
};

class LadderFallbackTest : public LadderTest, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(LadderFallbackTest, BlackholedUDPFallsBackToTheNextRungUp) {
  const FallbackCase& c = GetParam();
  const std::uint16_t port = blackholeUDP();
  serveStream(port, {}, testpeers::Carrier("tcp").cells);
  if (c.tlsOn443) serveStream(kTLSRungPort, tlsOptions(), testpeers::Carrier("tls").cells);

  auto bridge = Connect(loopbackAddress(port), kPSK);
  ASSERT_TRUE(bridge) << bridge.error().Message();
  EXPECT_EQ((*bridge)->State(), stateConnected);
  EXPECT_EQ((*bridge)->Stats().Transport, c.transport);
  EXPECT_EQ((*bridge)->Stats().VirtualIP, kVIP);
  EXPECT_EQ((*bridge)->RemoteEndpoint(), loopbackAddress(c.remoteOn443 ? kTLSRungPort : port));
  EXPECT_TRUE((*bridge)->Stop().ok());
}

INSTANTIATE_TEST_SUITE_P(Rungs, LadderFallbackTest,
                         ::testing::Values(FallbackCase{"TLSBeforeTCP", true, "tls", true},
                                           FallbackCase{"TCPWithoutTLS", false, "tcp", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LadderTest, EveryRungFailingIsNamedInLadderOrder) {
  // Nothing resolves in the namespace, so every rung fails at its first step.
  auto bridge = Connect("ladder.invalid:4000", kPSK);
  ASSERT_FALSE(bridge);
  const std::string& text = bridge.error().Message();
  EXPECT_THAT(text, ::testing::MatchesRegex("tamrel/bridge: udp [^;]+; tls [^;]+; tcp [^;]+"));
  EXPECT_THAT(text, HasSubstr("ladder.invalid"));
}

struct AutoEntryCase {
  const char* name;
  int tlsMaxVersion;  // of the listener; below TLS 1.2 the TLS rung fails
  std::string transport;
};

class AutoEntryTest : public LadderTest, public ::testing::WithParamInterface<AutoEntryCase> {};

TEST_P(AutoEntryTest, AutoEntryRunsItsLadderOnTheEntryPort) {
  const AutoEntryCase& c = GetParam();
  const std::uint16_t port = blackholeUDP();
  auto options = tlsOptions(/*plainToo=*/true);
  options.tls->maxVersion = c.tlsMaxVersion;
  serveStream(port, std::move(options), testpeers::Carrier("tls").cells);
  // The main ladder's server would answer at once; the entry must win first.
  const std::uint16_t mainPort = serveUDP();
  LogCapture log;

  auto bridge = Connect(loopbackAddress(mainPort), kPSK,
                        {WithEntryCandidates({{.Host = " 127.0.0.1 ", .Port = port, .Protocol = ""}})});
  ASSERT_TRUE(bridge) << bridge.error().Message();
  const std::string label = "entry#1 " + loopbackAddress(port) + "/auto";
  EXPECT_EQ((*bridge)->Stats().Transport, c.transport);
  EXPECT_EQ((*bridge)->RemoteEndpoint(), loopbackAddress(port));
  EXPECT_EQ((*bridge)->ConnectedEntry(), label);
  EXPECT_THAT(log.Lines(), ::testing::Contains("tamrel/bridge: 建连落点 " + label));
  EXPECT_TRUE((*bridge)->Stop().ok());
}

INSTANTIATE_TEST_SUITE_P(Rungs, AutoEntryTest,
                         ::testing::Values(AutoEntryCase{"TLS", 0, "tls"},
                                           AutoEntryCase{"TCPWhenTLSFails", TLS1_1_VERSION, "tcp"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tamrel::bridge::testing
