// The five carriers end to end: the tunnel handshake and a megabyte of frames
// each way in cells, against the test tunnel server behind each carrier's
// test listener on loopback; and Close of the stream carriers over real
// sockets against a peer that has stopped reading.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

#include "base/bytes.h"
#include "testpeers/carrier_listener.h"
#include "testpeers/carriers.h"
#include "testpeers/quic_listener.h"
#include "testpeers/stream_tls.h"
#include "testpeers/tunnel_server.h"
#include "transport/cells/cell_conn.h"
#include "transport/client.h"
#include "transport/conn/tcp.h"

namespace tamrel::transport {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

const Bytes kPSK(32, 0x42);
const base::AddrPort kNowhere{};
constexpr std::size_t kVolume = 1 << 20;
constexpr std::size_t kPayload = 1200;

Bytes PayloadOf(std::uint32_t seq) {
  Bytes payload(kPayload, static_cast<std::uint8_t>(seq * 7));
  base::PutUint32(payload.data(), seq);
  return payload;
}

// The QUIC server read the end of the stream, then the close with code 0.
void QUICServerSawEndThenCodeZero(testpeers::CarrierListener& listener) {
  auto connections = dynamic_cast<testpeers::QuicListener&>(listener).Connections();
  ASSERT_EQ(connections.size(), 1u);
  auto close = connections[0]->WaitPeerClose(std::chrono::steady_clock::now() + 3s);
  ASSERT_TRUE(close);
  EXPECT_TRUE(close->application);
  EXPECT_EQ(close->code, 0u);
  EXPECT_TRUE(connections[0]->FinReceived());
}

struct CarrierCase {
  // Names the carrier's setup: its listener in front of the tunnel server,
  // its dial and its cells.
  const char* carrier;
  // Payloads in flight. A cell writer waits while the queue is full, but a
  // cell that waits in it longer than the stale limit is dropped: the window
  // keeps the one-cell-at-a-time writer (pauses of up to 5 ms) below that,
  // and the batched writers within one flush cycle's worth of cells.
  std::uint32_t window;
  // What the carrier's server saw of the client's close, where it shows.
  void (*checkServerSawClose)(testpeers::CarrierListener& listener);
};

void PrintTo(const CarrierCase& c, std::ostream* out) { *out << c.carrier; }

const CarrierCase kCarrierCases[] = {
    {"tcp", 256, nullptr},
    {"tls", 40, nullptr},
    {"ws", 40, nullptr},
    {"wss", 40, nullptr},
    {"quic", 40, QUICServerSawEndThenCodeZero},
};

class CarrierTest : public ::testing::TestWithParam<CarrierCase> {};

TEST_P(CarrierTest, HandshakeAndAMegabyteEachWay) {
  const testpeers::CarrierSetup& carrier = testpeers::Carrier(GetParam().carrier);
  const std::uint32_t window = GetParam().window;
  auto server = testpeers::TunnelServer::Start({.psk = kPSK});
  ASSERT_TRUE(server) << server.error().Message();
  auto listener = carrier.listen();
  ASSERT_TRUE(listener) << listener.error().Message();
  (*listener)->ServeTunnel(**server, carrier.cells);

  auto stream = carrier.dial((*listener)->Addr());
  ASSERT_TRUE(stream) << stream.error().Message();
  EXPECT_EQ((*stream)->RemoteAddr(), (*listener)->Addr());
  std::shared_ptr<PacketConn> conn = NewCellConnWithOptions(std::move(*stream), carrier.cells);
  auto client = NewClient(kPSK);
  ASSERT_TRUE(client);
  auto tunnel = client->Handshake(conn, (*listener)->Addr());
  ASSERT_TRUE(tunnel) << tunnel.error().Message();

  const std::uint32_t total = kVolume / kPayload + 1;
  std::atomic<std::uint32_t> echoed{0};
  std::jthread sender([&] {
    for (std::uint32_t seq = 0; seq < total; ++seq) {
      for (std::uint32_t seen = echoed.load(); seq >= seen + window; seen = echoed.load()) echoed.wait(seen);
      ASSERT_FALSE((*tunnel)->Send(PayloadOf(seq)));
    }
  });
  // However the reading ends, the sender is let go before it is joined.
  struct ReleaseSender {
    std::atomic<std::uint32_t>& echoed;
    std::uint32_t total;
    ~ReleaseSender() {
      echoed = total;
      echoed.notify_all();
    }
  } release{echoed, total};

  Bytes buffer(maxFrameSize);
  ASSERT_FALSE(conn->SetReadDeadline(std::chrono::steady_clock::now() + 20s));
  for (std::uint32_t seq = 0; seq < total; ++seq) {
    auto got = (*tunnel)->ReadPayload(buffer);
    ASSERT_TRUE(got) << got.error().Message() << " after " << seq;
    ASSERT_EQ(got->payload, PayloadOf(seq));
    echoed = seq + 1;
    echoed.notify_all();
  }
  sender.join();
  EXPECT_EQ((*server)->PayloadsReceived(), total);
  EXPECT_FALSE(conn->Close());
  if (GetParam().checkServerSawClose) GetParam().checkServerSawClose(**listener);
  (*listener)->Close();
  (*server)->Stop();
}

INSTANTIATE_TEST_SUITE_P(Carriers, CarrierTest, ::testing::ValuesIn(kCarrierCases),
                         [](const auto& info) { return std::string(info.param.carrier); });

// Socket buffers this small fill after a few cells, so the peer that stops
// reading blocks the writer at once.
void ShrinkSocketBuffers(const TCPConn& conn) {
  int size = 4096;
  ::setsockopt(conn.Fd(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  ::setsockopt(conn.Fd(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

// Whether the socket has no room left to send: the writer on it is stuck.
bool SendBufferFull(int fd) {
  pollfd p{.fd = fd, .events = POLLOUT, .revents = 0};
  return ::poll(&p, 1, 0) == 0;
}

TEST(StreamCarrier, CloseAgainstAPeerThatStoppedReadingEndsInBoundedTime) {
  auto serverTLS = testpeers::CarrierServerTLS();
  ASSERT_TRUE(serverTLS) << serverTLS.error().Message();
  for (const std::string_view name : {"tcp", "tls"}) {
    SCOPED_TRACE(name);
    const CellOptions cells = testpeers::Carrier(name).cells;
    ::unsetenv("TAMREL_RECORD_SHAPE");
    auto listener = ListenTCP(testpeers::carrierLoopback);
    ASSERT_TRUE(listener);
    auto rawClient = DialTCPWithOptions((*listener)->Addr().String(), 2s);
    ASSERT_TRUE(rawClient);
    auto rawServer = (*listener)->Accept();
    ASSERT_TRUE(rawServer);
    ShrinkSocketBuffers(**rawClient);
    ShrinkSocketBuffers(**rawServer);
    const int clientFd = (*rawClient)->Fd();
    std::unique_ptr<StreamConn> client = std::move(*rawClient);
    std::unique_ptr<StreamConn> server = std::move(*rawServer);
    if (name == "tls") {
      auto ctx = testpeers::TLSServerContext::Make(*serverTLS);
      ASSERT_TRUE(ctx);
      auto session = (*ctx)->Wrap(std::move(server));
      ASSERT_TRUE(session);
      std::jthread accept([&] {
        EXPECT_FALSE((*session)->SetDeadline(std::chrono::steady_clock::now() + 3s));
        EXPECT_FALSE((*session)->Handshake());
      });
      auto tls = testpeers::BrowserLikeTLSOver(std::move(client), 3s);
      ASSERT_TRUE(tls) << tls.error().Message();
      accept.join();
      client = std::move(*tls);
      server = std::move(*session);
    }
    // From here on the server reads nothing.
    CellTiming timing;
    timing.closeFlushTimeout = 200ms;
    timing.writeTimeout = 30s;  // only Close can end the stuck write
    CellConn conn(std::move(client), cells, timing);
    for (std::uint32_t seq = 0; seq < 300; ++seq) ASSERT_TRUE(conn.WriteTo(PayloadOf(seq), kNowhere));
    const auto filling = std::chrono::steady_clock::now() + 5s;
    while (!SendBufferFull(clientFd)) {
      ASSERT_LT(std::chrono::steady_clock::now(), filling) << "the writer never filled the socket";
      std::this_thread::yield();
    }
    auto start = std::chrono::steady_clock::now();
    base::Error err = conn.Close();
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(err);
    EXPECT_LT(took, 1s);
  }
}

}  // namespace
}  // namespace tamrel::transport
