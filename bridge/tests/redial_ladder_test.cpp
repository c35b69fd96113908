// Redial in real time against in-process peers: a session the ladder put on
// TLS, whose server drops its connections and stops listening for TLS,
// moves along its plan onto TCP and carries traffic again in the same
// tunnel session, with no new handshake.
#include <mutex>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge/tests/ladder_fixture.h"
#include "bridge/tests/session_fixture.h"
#include "tun/testsupport/memory_device.h"

namespace tamrel::bridge::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;

// The server's end of every client a listener hands the tunnel server.
class ServedConnections {
 public:
  testpeers::CarrierListener::ServedAs Keep() {
    return [this](std::shared_ptr<transport::CellConn> conn) -> std::shared_ptr<transport::PacketConn> {
      std::lock_guard lock(mu_);
      conns_.push_back(conn);
      return conn;
    };
  }
  // Drops every client as a server that restarts would.
  void CloseAll() {
    std::lock_guard lock(mu_);
    for (auto& conn : conns_) base::IgnoreError(conn->Close(), "the client is meant to see its carrier fail");
  }

 private:
  std::mutex mu_;
  std::vector<std::shared_ptr<transport::PacketConn>> conns_;
};

// The session ID the server saw the latest identity message under.
std::uint64_t ReportIdentity(testpeers::TunnelServer& server, Bridge& bridge, std::size_t seen) {
  EXPECT_FALSE(bridge.ReportIdentityWithLease("u1", "", "windows", ""));
  EXPECT_TRUE(sessiontest::Eventually([&] { return server.Identities().size() > seen; }));
  const auto identities = server.Identities();
  return identities.empty() ? 0 : identities.back().sessionId;
}

// A packet through the device comes back through it (the server echoes).
// Sent again until it does: what went out while the carrier was failing is lost.
bool Carries(tun::MemoryDevice& device, std::string_view text) {
  const tun::Packet packet = sessiontest::Text(text);
  return sessiontest::Eventually([&] {
    if (!device.Inbound().Push(packet)) return false;
    for (auto back = device.Outbound().PopFor(100ms); back; back = device.Outbound().PopFor(0ns)) {
      if (*back == packet) return true;
    }
    return false;
  });
}

TEST_F(LadderTest, TLSSessionRedialsOntoTCPInTheSameTunnelSession) {
  const std::uint16_t port = blackholeUDP();
  serveStream(port, {}, testpeers::Carrier("tcp").cells);
  ServedConnections served;
  auto tls = testpeers::StreamListener::Listen(base::AddrPort(kLoopback, kTLSRungPort), tlsOptions());
  ASSERT_TRUE(tls) << tls.error().Message();
  (*tls)->ServeTunnel(server(), testpeers::Carrier("tls").cells, served.Keep());

  auto bridge = Connect(loopbackAddress(port), kPSK);
  ASSERT_TRUE(bridge) << bridge.error().Message();
  ASSERT_EQ((*bridge)->Stats().Transport, "tls");
  const std::uint64_t session = ReportIdentity(server(), **bridge, 0);
  ASSERT_NE(session, 0u);
  auto device = tun::NewMemoryDevice();
  ASSERT_FALSE((*bridge)->Attach(device));
  ASSERT_TRUE(Carries(*device, "before"));
  const base::testsupport::LogCapture log;

  (*tls)->Close();
  served.CloseAll();
  EXPECT_TRUE(Carries(*device, "after"));

  EXPECT_EQ((*bridge)->State(), stateRunning);
  EXPECT_EQ((*bridge)->Stats().Transport, "tcp");
  EXPECT_EQ((*bridge)->RemoteEndpoint(), loopbackAddress(port));
  EXPECT_EQ(ReportIdentity(server(), **bridge, 1), session);
  EXPECT_EQ(server().HellosSeen(), 1) << "the tunnel session moved without a new handshake";
  EXPECT_THAT(log.Lines(), Contains(HasSubstr("tamrel/bridge: 换路重拨第 1/3 次失败：")));
  EXPECT_THAT(log.Lines(), Contains("tamrel/bridge: 换路续流成功（第 2/3 次）：传输 tcp（会话续命，内层流无感）"));
  EXPECT_TRUE((*bridge)->Stop().ok());
}

}  // namespace
}  // namespace tamrel::bridge::testing
