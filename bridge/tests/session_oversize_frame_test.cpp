// A stream carrier delivers frames of up to 131072 bytes, far more than any
// sealed payload: a frame the session cannot open is passed over, but only
// if it could be read at all. A 70000-byte frame from the server, before the
// IP configuration and before Attach, must neither end the rung nor the
// session.
#include <chrono>
#include <future>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "bridge/tests/session_fixture.h"
#include "testpeers/carriers.h"
#include "testpeers/control_messages.h"
#include "transport/cells/cell_conn.h"

namespace tamrel::bridge {
namespace {

using namespace sessiontest;

constexpr std::size_t kOversizeFrame = 70000;

// A TCP carrier whose server end the test can write raw frames to.
struct RawStreamPath {
  explicit RawStreamPath(testpeers::TunnelServer& server) {
    const testpeers::CarrierSetup& tcp = testpeers::Carrier("tcp");
    listener = tcp.listen().value();
    listener->ServeTunnel(server, tcp.cells, [this](std::shared_ptr<transport::CellConn> conn) {
      std::lock_guard lock(mu);
      serverEnd = conn;
      return std::shared_ptr<transport::PacketConn>(conn);
    });
    auto stream = tcp.dial(listener->Addr()).value();
    rung.carrier.remote = stream->RemoteAddr();
    rung.carrier.conn = transport::NewCellConnWithOptions(std::move(stream), tcp.cells);
    rung.transport = "tcp";
  }
  ~RawStreamPath() { listener->Close(); }

  // Writes a frame of garbage the size of kOversizeFrame to the client.
  void SendOversizeFrame() {
    std::shared_ptr<transport::CellConn> conn;
    {
      std::lock_guard lock(mu);
      conn = serverEnd;
    }
    ASSERT_TRUE(conn);
    const base::Bytes garbage(kOversizeFrame, 0xA5);
    ASSERT_TRUE(conn->WriteTo(garbage, conn->RemoteAddr()));
  }

  std::unique_ptr<testpeers::CarrierListener> listener;
  rungResult rung;
  std::mutex mu;
  std::shared_ptr<transport::CellConn> serverEnd;
};

TEST(SessionOversizeFrameTest, FrameTooBigForAnyPayloadEndsNeitherTheRungNorTheSession) {
  TestClock clock;
  BeatGate gate;
  ServerOnLoopback peer(testpeers::TunnelServerOptions{.muteEchoes = true});
  RawStreamPath path(*peer.server);
  sessionTiming timing;
  timing.clock = &clock;
  timing.waitHeartbeatGap = gate.Hook();

  // The rung waits for its IP configuration; the big frame comes first.
  auto opening = std::async(std::launch::async, [&] { return openSession(std::move(path.rung), kPSK, timing); });
  ASSERT_TRUE(Eventually([&] { return peer.server->HellosSeen() == 1 && peer.server->SendPayload({}).ok(); }));
  path.SendOversizeFrame();
  ASSERT_FALSE(peer.server->SendPayload(testpeers::IPConfigMessage(kVIP)));
  auto opened = opening.get();
  ASSERT_TRUE(opened) << opened.error().Message();
  Bridge& bridge = **opened;
  EXPECT_EQ(bridge.Stats().VirtualIP, kVIP);

  // Once connected, the control reader meets one too; a packet after it is
  // kept for the device as usual.
  path.SendOversizeFrame();
  const base::Bytes packet = Text("after the big frame");
  ASSERT_FALSE(peer.server->SendPayload(packet));
  ASSERT_TRUE(Eventually([&] { return !SessionTestPeer::Pending(bridge).empty(); }));
  EXPECT_EQ(bridge.State(), stateConnected) << bridge.Reason();
  EXPECT_EQ(SessionTestPeer::Pending(bridge), std::vector<base::Bytes>{packet});
}

}  // namespace
}  // namespace tamrel::bridge
