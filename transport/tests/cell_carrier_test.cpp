// The stream carriers end to end: the tunnel handshake and a megabyte of
// frames each way over cells on TCP and on TLS, against the test tunnel
// server behind its TCP and TLS listeners on loopback; and Close over real
// sockets against a peer that has stopped reading.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "base/bytes.h"
#include "testpeers/stream_certs.h"
#include "testpeers/stream_listener.h"
#include "testpeers/stream_tls.h"
#include "testpeers/tunnel_server.h"
#include "transport/cells/cell_conn.h"
#include "transport/client.h"
#include "transport/conn/errors.h"
#include "transport/conn/tcp.h"
#include "transport/tls/tls_client.h"

namespace tamrel::transport {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

const Bytes kPSK(32, 0x42);
const base::AddrPort kNowhere{};
constexpr std::size_t kVolume = 1 << 20;
constexpr std::size_t kPayload = 1200;

struct Carrier {
  const char* name;
  bool tls;
  CellOptions cells;
  // Payloads in flight. The cell writer does not block, so the sender keeps
  // a window: below the queue limit for batched writes, and small enough for
  // the one-cell-at-a-time writer that no cell waits long enough to be
  // dropped as stale.
  std::uint32_t window;
};

Bytes payloadOf(std::uint32_t seq) {
  Bytes payload(kPayload, static_cast<std::uint8_t>(seq * 7));
  base::PutUint32(payload.data(), seq);
  return payload;
}

// The client side as the carrier rungs build it: TCP, optionally TLS with the
// carrier's client, then cells.
base::Result<std::shared_ptr<PacketConn>> dialCarrier(const Carrier& carrier, const base::AddrPort& server) {
  auto tcp = DialTCPWithOptions(server.String(), 10s);
  if (!tcp) return base::Fail(tcp.error());
  std::unique_ptr<StreamConn> stream = std::move(*tcp);
  if (carrier.tls) {
    auto tls = NewBrowserLikeTLSClient(std::move(stream), "tunnel.test");
    if (!tls) return base::Fail(tls.error());
    (*tls)->SetDeadline(std::chrono::steady_clock::now() + 10s);
    if (base::Error err = (*tls)->Handshake()) return base::Fail(err);
    (*tls)->SetDeadline(kNoDeadline);
    stream = std::move(*tls);
  }
  return std::shared_ptr<PacketConn>(NewCellConnWithOptions(std::move(stream), carrier.cells));
}

TEST(StreamCarrier, HandshakeAndAMegabyteEachWay) {
  auto certs = testpeers::TestCertificates::Make({"tunnel.test"});
  ASSERT_TRUE(certs) << certs.error().Message();
  const std::vector<Carrier> carriers = {
      {"tcp", false, {.BatchWrites = true}, 256},
      {"tls", true, {.RecordShape = true}, 40},
  };
  for (const Carrier& carrier : carriers) {
    SCOPED_TRACE(carrier.name);
    testpeers::TunnelServerOptions serverOptions;
    serverOptions.psk = kPSK;
    auto server = testpeers::TunnelServer::Start(serverOptions);
    ASSERT_TRUE(server) << server.error().Message();
    testpeers::StreamListenerOptions listenOptions;
    if (carrier.tls) listenOptions.tls = testpeers::TLSServerOptions{certs->CertFile(), certs->KeyFile()};
    auto listener = testpeers::StreamListener::Listen(*base::ParseAddrPort("127.0.0.1:0"), listenOptions);
    ASSERT_TRUE(listener) << listener.error().Message();
    (*listener)->ServeTunnel(**server, carrier.cells);

    auto conn = dialCarrier(carrier, (*listener)->Addr());
    ASSERT_TRUE(conn) << conn.error().Message();
    auto client = NewClient(kPSK);
    ASSERT_TRUE(client);
    auto tunnel = client->Handshake(*conn, (*listener)->Addr());
    ASSERT_TRUE(tunnel) << tunnel.error().Message();

    const std::uint32_t total = kVolume / kPayload + 1;
    std::atomic<std::uint32_t> echoed{0};
    std::jthread sender([&] {
      for (std::uint32_t seq = 0; seq < total; ++seq) {
        while (seq - echoed.load() >= carrier.window) std::this_thread::sleep_for(200us);
        ASSERT_FALSE((*tunnel)->Send(payloadOf(seq)));
      }
    });
    Bytes buffer(maxFrameSize);
    (*conn)->SetReadDeadline(std::chrono::steady_clock::now() + 20s);
    for (std::uint32_t seq = 0; seq < total; ++seq) {
      auto got = (*tunnel)->ReadPayload(buffer);
      ASSERT_TRUE(got) << got.error().Message() << " after " << seq;
      ASSERT_EQ(got->payload, payloadOf(seq));
      echoed = seq + 1;
    }
    sender.join();
    EXPECT_EQ((*server)->PayloadsReceived(), total);
    EXPECT_FALSE((*conn)->Close());
    (*listener)->Close();
    (*server)->Stop();
  }
}

// Socket buffers this small fill after a few cells, so the peer that stops
// reading blocks the writer at once.
void shrinkSocketBuffers(const TCPConn& conn) {
  int size = 4096;
  ::setsockopt(conn.Fd(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  ::setsockopt(conn.Fd(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

TEST(StreamCarrier, CloseAgainstAPeerThatStoppedReadingEndsInBoundedTime) {
  auto certs = testpeers::TestCertificates::Make({"tunnel.test"});
  ASSERT_TRUE(certs) << certs.error().Message();
  struct Case {
    const char* name;
    bool tls;
    CellOptions cells;
  };
  for (const Case& c : {Case{"tcp", false, {.BatchWrites = true}}, Case{"tls", true, {.RecordShape = true}}}) {
    SCOPED_TRACE(c.name);
    ::unsetenv("TAMREL_RECORD_SHAPE");
    auto listener = ListenTCP(*base::ParseAddrPort("127.0.0.1:0"));
    ASSERT_TRUE(listener);
    auto rawClient = DialTCPWithOptions((*listener)->Addr().String(), 2s);
    ASSERT_TRUE(rawClient);
    auto rawServer = (*listener)->Accept();
    ASSERT_TRUE(rawServer);
    shrinkSocketBuffers(**rawClient);
    shrinkSocketBuffers(**rawServer);
    std::unique_ptr<StreamConn> client = std::move(*rawClient);
    std::unique_ptr<StreamConn> server = std::move(*rawServer);
    if (c.tls) {
      auto ctx = testpeers::TLSServerContext::Make({certs->CertFile(), certs->KeyFile()});
      ASSERT_TRUE(ctx);
      auto session = (*ctx)->Wrap(std::move(server));
      ASSERT_TRUE(session);
      std::jthread accept([&] {
        (*session)->SetDeadline(std::chrono::steady_clock::now() + 3s);
        EXPECT_FALSE((*session)->Handshake());
      });
      auto tls = NewBrowserLikeTLSClient(std::move(client), "tunnel.test");
      ASSERT_TRUE(tls);
      (*tls)->SetDeadline(std::chrono::steady_clock::now() + 3s);
      ASSERT_FALSE((*tls)->Handshake());
      (*tls)->SetDeadline(kNoDeadline);
      accept.join();
      client = std::move(*tls);
      server = std::move(*session);
    }
    // From here on the server reads nothing.
    CellTiming timing;
    timing.closeFlushTimeout = 200ms;
    timing.writeTimeout = 30s;  // only Close can end the stuck write
    CellConn conn(std::move(client), c.cells, timing);
    for (std::uint32_t seq = 0; seq < 300; ++seq) ASSERT_TRUE(conn.WriteTo(payloadOf(seq), kNowhere));
    std::this_thread::sleep_for(50ms);
    auto start = std::chrono::steady_clock::now();
    base::Error err = conn.Close();
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(err);
    EXPECT_LT(took, 1s);
  }
}

}  // namespace
}  // namespace tamrel::transport
