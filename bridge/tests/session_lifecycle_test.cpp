// A session from its start to its one stop: what it keeps before Attach,
// the hand-over to the pump, and how every way of ending reads afterwards.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testsupport/log_capture.h"
#include "protocol/frame.h"
#include "transport/conn/errors.h"
#include "tun/errors.h"
#include "tun/testsupport/memory_device.h"

#include "bridge/tests/session_fixture.h"

namespace tamrel::bridge::sessiontest {
namespace {

base::Bytes Packet(int i) { return Text("packet-" + std::to_string(i)); }

// Waits until the control reader has read everything the server sent so
// far: an echo sent last shows once read (the server answers nothing).
void AwaitReaderCaughtUp(ServerOnLoopback& peer, Bridge& bridge) {
  ASSERT_FALSE(peer.server->SendPayload({}));
  ASSERT_TRUE(Eventually([&] { return SessionTestPeer::Tunnel(bridge).PeerEchoSeen(); }));
}

std::vector<tun::Packet> Drain(tun::MemoryDevice& device) {
  std::vector<tun::Packet> packets;
  while (auto packet = device.Outbound().PopFor(0ns)) packets.push_back(std::move(*packet));
  return packets;
}

struct SessionTest : ::testing::Test {
  TestClock clock;
  BeatGate gate;
  ServerOnLoopback peer{AssigningVIP({.virtualIPSends = 3, .muteEchoes = true})};
  std::shared_ptr<Bridge> bridge = OpenOverUDP(peer, clock, gate);
};

// The server repeats its configuration; those copies and anything past 32
// payloads never reach the device, the 32 first do, in order, at Attach.
TEST_F(SessionTest, EarlyPayloadsAreKeptUpToTheLimitAndFlushedInOrder) {
  ASSERT_TRUE(bridge);
  for (int i = 0; i < 40; ++i) {
    ASSERT_FALSE(peer.server->SendPayload(Packet(i)));
    if (i % 10 == 0) {
      ASSERT_FALSE(peer.server->SendPayload(testpeers::IPConfigMessage(kVIP)));
    }
  }
  AwaitReaderCaughtUp(peer, *bridge);
  std::vector<base::Bytes> want;
  for (int i = 0; i < static_cast<int>(controlPendingMax); ++i) want.push_back(Packet(i));
  EXPECT_EQ(SessionTestPeer::Pending(*bridge), want);

  auto device = tun::NewMemoryDevice();
  ASSERT_FALSE(bridge->Attach(device));
  EXPECT_EQ(Drain(*device), want) << "the flush is done when Attach returns";
  EXPECT_EQ(bridge->State(), stateRunning);

  ASSERT_FALSE(peer.server->SendPayload(Text("after attach")));
  auto carried = device->Outbound().PopFor(10s);
  ASSERT_TRUE(carried);
  EXPECT_EQ(*carried, Text("after attach")) << "the pump took the tunnel over";
}

// The largest frame a stream carrier delivers before Attach is kept, not a
// read failure.
TEST(SessionStreamTest, LargestFrameBeforeAttachIsKept) {
  TestClock clock;
  BeatGate gate;
  ServerOnLoopback peer(AssigningVIP({.muteEchoes = true}));
  auto path = testpeers::DialThroughCarrier(*peer.server, "tcp");
  ASSERT_TRUE(path) << path.error().Message();
  sessionTiming timing;
  timing.clock = &clock;
  timing.waitHeartbeatGap = gate.Hook();
  rungResult rung;
  rung.carrier = {path->conn, path->remote};
  rung.transport = "tcp";
  auto opened = openSession(std::move(rung), kPSK, timing);
  ASSERT_TRUE(opened) << opened.error().Message();
  Bridge& bridge = **opened;
  const base::Bytes big(protocol::MaxPayload, 0x45);
  ASSERT_FALSE(peer.server->SendPayload(big));
  AwaitReaderCaughtUp(peer, bridge);
  EXPECT_EQ(bridge.State(), stateConnected) << bridge.Reason();
  EXPECT_EQ(SessionTestPeer::Pending(bridge), std::vector<base::Bytes>{big});
  EXPECT_EQ(bridge.Stats().Transport, "tcp");
}

TEST_F(SessionTest, AttachRefusals) {
  ASSERT_TRUE(bridge);
  EXPECT_EQ(bridge->Attach(nullptr), ErrNilDevice);
  EXPECT_EQ(bridge->State(), stateConnected);
  ASSERT_FALSE(bridge->Attach(tun::NewMemoryDevice()));
  EXPECT_EQ(bridge->Attach(tun::NewMemoryDevice()), ErrAlreadyAttached);
  EXPECT_EQ(bridge->State(), stateRunning);
}

TEST_F(SessionTest, StopIsFinalAndKeepsTheRecord) {
  ASSERT_TRUE(bridge);
  const Stats before = bridge->Stats();
  EXPECT_NE(before.SessionID, 0u);
  EXPECT_EQ(bridge->RemoteEndpoint(), peer.address.String());
  EXPECT_FALSE(bridge->dialContext().Done());

  EXPECT_FALSE(bridge->Stop());
  EXPECT_TRUE(bridge->dialContext().Done()) << "a dial running under it ends at once";
  EXPECT_FALSE(bridge->Stop());
  EXPECT_EQ(bridge->State(), stateStopped);
  EXPECT_EQ(bridge->Reason(), "");
  EXPECT_EQ(bridge->RemoteEndpoint(), "");
  const Stats after = bridge->Stats();
  EXPECT_EQ(after.SessionID, before.SessionID);
  EXPECT_EQ(after.VirtualIP, kVIP);
  EXPECT_EQ(after.StartedAt, clock.WallNow());
  EXPECT_EQ(after.Transport, "udp");
  EXPECT_EQ(bridge->Attach(tun::NewMemoryDevice()), ErrNotConnected);
}

// Stop closes the device under the pump; the pump's end is no second stop.
TEST_F(SessionTest, PumpEndingAfterStopIsNoSecondStop) {
  ASSERT_TRUE(bridge);
  auto device = tun::NewMemoryDevice();
  ASSERT_FALSE(bridge->Attach(device));
  ASSERT_FALSE(bridge->Stop());
  EXPECT_TRUE(device->Closed());
  SessionTestPeer::JoinPumpTask(*bridge);
  EXPECT_EQ(bridge->State(), stateStopped);
  EXPECT_EQ(bridge->Reason(), "");
}

// Failures end the session as "error" with their reason, which a later Stop
// leaves in place.
TEST_F(SessionTest, FailureStopsWithReasonThatStopKeeps) {
  ASSERT_TRUE(bridge);
  std::vector<std::string> logged;
  {
    const base::testsupport::LogCapture log;
    auto device = tun::NewMemoryDevice();
    ASSERT_FALSE(bridge->Attach(device));
    ASSERT_FALSE(device->Close());
    SessionTestPeer::JoinPumpTask(*bridge);
    for (const std::string& line : log.Lines()) {
      if (line.starts_with("tamrel/bridge:")) logged.push_back(line);
    }
  }

  EXPECT_EQ(bridge->State(), stateError);
  EXPECT_EQ(bridge->Reason(), "data plane pump stopped: device closed");
  EXPECT_EQ(logged, std::vector<std::string>{"tamrel/bridge: 数据面泵已停止（设备/连接已关闭）"});
  EXPECT_FALSE(bridge->Stop());
  EXPECT_EQ(bridge->State(), stateError);
  EXPECT_EQ(bridge->Reason(), "data plane pump stopped: device closed");
}

// The carrier failing before Attach, with no redial to help, ends the session.
TEST(SessionReaderTest, ReadFailureBeforeAttachStopsWithError) {
  TestClock clock;
  BeatGate gate;
  ServerOnLoopback peer(AssigningVIP());
  rungResult rung = peer.UDPRung();
  std::shared_ptr<transport::PacketConn> conn = rung.carrier.conn;
  sessionTiming timing;
  timing.clock = &clock;
  timing.waitHeartbeatGap = gate.Hook();
  auto bridge = openSession(std::move(rung), kPSK, timing);
  ASSERT_TRUE(bridge) << bridge.error().Message();
  ASSERT_FALSE(conn->Close());
  ASSERT_TRUE(Eventually([&] { return (*bridge)->State() != stateConnected; }));
  EXPECT_EQ((*bridge)->State(), stateError);
  // A read that was waiting when the connection closed names its socket
  // first; one that began after the close gives the bare text.
  EXPECT_THAT((*bridge)->Reason(), ::testing::AllOf(::testing::StartsWith("data connection read failed: "),
                                                    ::testing::EndsWith(transport::ErrClosed.Message())));
}

TEST(SessionRedialTest, RungRedialIsKeptForTheSession) {
  ServerOnLoopback peer(AssigningVIP());
  rungResult rung = peer.UDPRung();
  int calls = 0;
  rung.redial = [&calls](const base::Context&) -> base::Result<packetTransport> {
    ++calls;
    return base::Fail(ErrNoTunnel);
  };
  auto bridge = openSession(std::move(rung), kPSK);
  ASSERT_TRUE(bridge) << bridge.error().Message();
  RedialFunc redial = (*bridge)->redialFn();
  ASSERT_TRUE(redial);
  EXPECT_FALSE(redial((*bridge)->dialContext()));
  EXPECT_EQ(calls, 1);
  (*bridge)->setRedialTransport({});
  EXPECT_FALSE((*bridge)->redialFn());
}

}  // namespace
}  // namespace tamrel::bridge::sessiontest
