// The virtual-IP wait and the probe at the end of every rung.
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/tests/session_fixture.h"
#include "protocol/frame.h"
#include "transport/client.h"
#include "transport/conn/errors.h"

namespace tamrel::bridge::sessiontest {
namespace {

// The server's payloads go out before its reply and reach the wait first.
TEST(SessionVIPTest, WaitSkipsEchoesAndOtherPayloads) {
  struct Case {
    const char* name;
    std::vector<base::Bytes> early;
    std::optional<base::Addr> want;  // none: the rung fails
  };
  const std::vector<Case> cases = {
      {"echo, echo, short 0x01, configuration", {{}, {}, {0x01, 10, 66, 0}, {0x01, 0x0A, 0x42, 0x00, 0x02}}, kVIP},
      {"six bytes starting 0x01 are no configuration", {{0x01, 0x0A, 0x42, 0x00, 0x02, 0x00}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerOnLoopback peer({.before_reply = [&](protocol::Session& session) {
      std::vector<base::Bytes> frames;
      for (const base::Bytes& payload : c.early) frames.push_back(session.Pack(payload).value());
      return frames;
    }});
    sessionTiming timing;
    timing.vipWaitBudget = 200ms;
    rungResult rung = peer.UDPRung();
    std::shared_ptr<transport::PacketConn> conn = rung.carrier.conn;
    auto bridge = openSession(std::move(rung), kPSK, timing);
    if (c.want) {
      ASSERT_TRUE(bridge) << bridge.error().Message();
      EXPECT_EQ((*bridge)->Stats().VirtualIP, *c.want);
      EXPECT_EQ((*bridge)->State(), stateConnected);
    } else {
      ASSERT_FALSE(bridge);
      EXPECT_EQ(bridge.error(), ErrVIPAssignmentMissing);
      std::vector<std::uint8_t> buffer(16);
      auto read = conn->ReadFrom(buffer);
      ASSERT_FALSE(read);
      EXPECT_TRUE(read.error().Is(transport::ErrClosed)) << "the failed rung closes its carrier";
    }
  }
}

TEST(SessionVIPTest, ProbeNeedsAnEcho) {
  struct Case {
    bool muted;
    bool wantSession;
  };
  for (const Case c : {Case{false, true}, Case{true, false}}) {
    SCOPED_TRACE(c.muted ? "muted server" : "echoing server");
    ServerOnLoopback peer(AssigningVIP({.muteEchoes = c.muted}));
    sessionTiming timing;
    timing.rungProbeBudget = 200ms;
    rungResult rung = peer.UDPRung();
    rung.probe = true;
    auto bridge = openSession(std::move(rung), kPSK, timing);
    ASSERT_EQ(bridge.has_value(), c.wantSession);
    if (!c.wantSession) {
      EXPECT_EQ(bridge.error(), ErrRungDead);
    }
  }
}

// A stream carrier delivers a frame of the largest payload whole and fails a
// read into a buffer too short for it; ahead of the configuration such a
// frame is skipped like any other payload instead of failing the wait.

TEST(SessionVIPTest, LargestStreamFrameBeforeTheConfiguration) {
  ServerOnLoopback peer;
  auto path = testpeers::DialThroughCarrier(*peer.server, "tcp");
  ASSERT_TRUE(path) << path.error().Message();
  auto tunnel = transport::NewClient(kPSK).value().Handshake(path->conn, path->remote);
  ASSERT_TRUE(tunnel) << tunnel.error().Message();
  base::Error sent = peer.server->SendPayload(base::Bytes(protocol::MaxPayload, 0x45));
  ASSERT_FALSE(sent) << sent.Message();
  ASSERT_FALSE(peer.server->SendPayload(testpeers::IPConfigMessage(kVIP)));
  auto vip = readVIPOrFail(*path->conn, **tunnel, false);
  ASSERT_TRUE(vip) << vip.error().Message();
  EXPECT_EQ(*vip, kVIP);
  base::IgnoreError(path->conn->Close(), "the test is over");
}

}  // namespace
}  // namespace tamrel::bridge::sessiontest
