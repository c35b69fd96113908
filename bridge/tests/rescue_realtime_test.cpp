// The silence rescue in real time, with shrunk times: a UDP session whose
// server stops answering redials once (a UDP redial only opens a socket, so
// it succeeds whatever the server does) and ends when that redial stays
// unanswered.
#include <gtest/gtest.h>

#include "bridge/redial_plan.h"
#include "bridge/tests/session_fixture.h"

namespace tamrel::bridge::sessiontest {
namespace {

TEST(RescueRealTimeTest, SilentUDPServerEndsTheSessionAfterItsRescue) {
  ServerOnLoopback peer(AssigningVIP());
  rungResult rung = peer.UDPRung();
  rung.redial = tierRedial("udp", peer.address.String(), {});
  sessionTiming timing;
  timing.heartbeatInterval = 100ms;
  timing.rescueGiveUp = 300ms;
  timing.livenessTimeout = 2s;
  timing.rescueTick = 20ms;
  auto bridge = openSession(std::move(rung), kPSK, timing);
  ASSERT_TRUE(bridge) << bridge.error().Message();
  ASSERT_TRUE(Eventually([&] { return SessionTestPeer::Tunnel(**bridge).PeerEchoSeen(); }));

  peer.server->SetEchoMuted(true);
  ASSERT_TRUE(Eventually([&] { return (*bridge)->State() != stateConnected; }));
  EXPECT_EQ((*bridge)->State(), stateError);
  EXPECT_EQ((*bridge)->Reason(), "session unresponsive after transport rescue");
  EXPECT_EQ(SessionTestPeer::Tunnel(**bridge).RebindGen(), 1u) << "one redial, never repeated while unanswered";
  EXPECT_EQ((*bridge)->Stats().Transport, "udp");
}

}  // namespace
}  // namespace tamrel::bridge::sessiontest
