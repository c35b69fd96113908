// The WebSocket, secure WebSocket and QUIC carriers end to end: the tunnel
// handshake and a megabyte of frames each way in record-shaped cells, against
// the test tunnel server behind its WebSocket, TLS WebSocket and QUIC
// listeners on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>

#include "base/bytes.h"
#include "testpeers/quic_listener.h"
#include "testpeers/stream_certs.h"
#include "testpeers/tunnel_server.h"
#include "testpeers/ws_listener.h"
#include "transport/cells/cell_conn.h"
#include "transport/client.h"
#include "transport/conn/errors.h"
#include "transport/quic/quic_conn.h"
#include "transport/ws/ws_dial.h"

namespace tamrel::transport {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

const Bytes kPSK(32, 0x42);
const base::AddrPort kLoopback(base::Addr::V4(127, 0, 0, 1), 0);
constexpr std::size_t kVolume = 1 << 20;
constexpr std::size_t kPayload = 1200;
// Unbatched cells leave one at a time with pauses of up to 5 ms; this many in
// flight never makes one wait long enough to be dropped as stale.
constexpr std::uint32_t kWindow = 40;
constexpr const char* kWSSName = "wss.tamrel.test";

Bytes PayloadOf(std::uint32_t seq) {
  Bytes payload(kPayload, static_cast<std::uint8_t>(seq * 7));
  base::PutUint32(payload.data(), seq);
  return payload;
}

base::Result<std::vector<base::Addr>> TestLookup(const std::string& host) {
  if (host == kWSSName) return std::vector<base::Addr>{base::Addr::V4(127, 0, 0, 1)};
  return base::Fail(ErrNoSuchHost);
}

// One carrier's test peer in front of the tunnel server, and its client dial.
class CarrierPeer {
 public:
  virtual ~CarrierPeer() = default;
  virtual base::Result<std::unique_ptr<StreamConn>> Dial() = 0;
};

class WSPeer final : public CarrierPeer {
 public:
  WSPeer(testpeers::TunnelServer& server, bool secure) : secure_(secure) {
    testpeers::WSListenerOptions options;
    if (secure) {
      auto certs = testpeers::TestCertificates::Make({kWSSName});
      EXPECT_TRUE(certs) << certs.error().Message();
      certs_.emplace(std::move(*certs));
      oldCa_ = std::getenv("SSL_CERT_FILE") ? std::optional<std::string>(std::getenv("SSL_CERT_FILE")) : std::nullopt;
      setenv("SSL_CERT_FILE", certs_->CAFile().c_str(), 1);
      options.tls = testpeers::TLSServerOptions{.certFile = certs_->CertFile(), .keyFile = certs_->KeyFile()};
    }
    listener_ = testpeers::WSListener::Listen(kLoopback, options).value();
    listener_->ServeTunnel(server);
  }
  ~WSPeer() override {
    listener_->Close();
    if (!secure_) return;
    if (oldCa_) {
      setenv("SSL_CERT_FILE", oldCa_->c_str(), 1);
    } else {
      unsetenv("SSL_CERT_FILE");
    }
  }
  base::Result<std::unique_ptr<StreamConn>> Dial() override {
    auto conn = secure_ ? DialWSSWithLookup(fmt::format("{}:{}", kWSSName, listener_->Addr().Port()), 10s, TestLookup)
                        : DialWSWithOptions(listener_->Addr().String(), "/", 10s);
    if (!conn) return base::Fail(conn.error());
    return std::unique_ptr<StreamConn>(std::move(*conn));
  }

 private:
  const bool secure_;
  std::optional<testpeers::TestCertificates> certs_;
  std::optional<std::string> oldCa_;
  std::unique_ptr<testpeers::WSListener> listener_;
};

class QUICPeer final : public CarrierPeer {
 public:
  explicit QUICPeer(testpeers::TunnelServer& server) : listener_(testpeers::QuicListener::Listen(kLoopback).value()) {
    listener_->ServeTunnel(server);
  }
  ~QUICPeer() override { listener_->Close(); }
  base::Result<std::unique_ptr<StreamConn>> Dial() override {
    auto conn = DialQUICWithOptions(fmt::format("127.0.0.1:{}", listener_->Addr().Port()), "tunnel.test", 3s);
    if (!conn) return base::Fail(conn.error());
    return std::unique_ptr<StreamConn>(std::move(*conn));
  }
  testpeers::QuicListener& Listener() { return *listener_; }

 private:
  std::unique_ptr<testpeers::QuicListener> listener_;
};

class CarrierTest : public ::testing::TestWithParam<std::string> {};

TEST_P(CarrierTest, HandshakeAndAMegabyteEachWay) {
  testpeers::TunnelServerOptions server_options;
  server_options.psk = kPSK;
  auto server = testpeers::TunnelServer::Start(server_options);
  ASSERT_TRUE(server) << server.error().Message();
  std::unique_ptr<CarrierPeer> peer;
  if (GetParam() == "quic") {
    peer = std::make_unique<QUICPeer>(**server);
  } else {
    peer = std::make_unique<WSPeer>(**server, GetParam() == "wss");
  }

  auto stream = peer->Dial();
  ASSERT_TRUE(stream) << stream.error().Message();
  const base::AddrPort remote = (*stream)->RemoteAddr();
  std::shared_ptr<PacketConn> conn = NewCellConnWithOptions(std::move(*stream), {.RecordShape = true});
  auto client = NewClient(kPSK);
  ASSERT_TRUE(client);
  auto tunnel = client->Handshake(conn, remote);
  ASSERT_TRUE(tunnel) << tunnel.error().Message();

  const std::uint32_t total = kVolume / kPayload + 1;
  std::atomic<std::uint32_t> echoed{0};
  std::jthread sender([&] {
    for (std::uint32_t seq = 0; seq < total; ++seq) {
      while (seq - echoed.load() >= kWindow) std::this_thread::sleep_for(200us);
      ASSERT_FALSE((*tunnel)->Send(PayloadOf(seq)));
    }
  });
  Bytes buffer(maxFrameSize);
  conn->SetReadDeadline(std::chrono::steady_clock::now() + 20s);
  for (std::uint32_t seq = 0; seq < total; ++seq) {
    auto got = (*tunnel)->ReadPayload(buffer);
    ASSERT_TRUE(got) << got.error().Message() << " after " << seq;
    ASSERT_EQ(got->payload, PayloadOf(seq));
    echoed = seq + 1;
  }
  sender.join();
  EXPECT_EQ((*server)->PayloadsReceived(), total);
  EXPECT_FALSE(conn->Close());

  if (auto* quic = dynamic_cast<QUICPeer*>(peer.get())) {
    // The server read the end of the stream, then the close with code 0.
    auto connections = quic->Listener().Connections();
    ASSERT_EQ(connections.size(), 1u);
    auto close = connections[0]->WaitPeerClose(std::chrono::steady_clock::now() + 3s);
    ASSERT_TRUE(close);
    EXPECT_TRUE(close->application);
    EXPECT_EQ(close->code, 0u);
    EXPECT_TRUE(connections[0]->FinReceived());
  }
  peer.reset();
  (*server)->Stop();
}

INSTANTIATE_TEST_SUITE_P(Carriers, CarrierTest, ::testing::Values("ws", "wss", "quic"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace tamrel::transport
