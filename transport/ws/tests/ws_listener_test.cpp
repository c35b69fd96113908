/*
 * Runs the real client dial against the test listener over loopback TCP, both plain and with TLS,
 * and moves a megabyte each way before a clean close. The listener performs its side of the
 * upgrade inside Accept, so a test has to accept on a second thread while it dials. The two
 * remaining tests check that a wss dial fails on an untrusted certificate and on a peer that stays
 * silent during the TLS handshake.
 */
#include "testpeers/ws_listener.h"

#include <gtest/gtest.h>

#include <thread>

#include "testpeers/stream_certs.h"
#include "transport/conn/errors.h"
#include "transport/conn/tcp.h"
#include "transport/ws/ws_dial.h"

namespace tamrel::transport {
namespace {

using namespace std::chrono_literals;

const base::AddrPort kLoopback(base::Addr::V4(127, 0, 0, 1), 0);
// 1 MiB, which makes 64 writes of 16384 bytes in each direction.
constexpr std::size_t kBulk = 1 << 20;

base::SteadyTime In(std::chrono::nanoseconds d) { return std::chrono::steady_clock::now() + d; }

std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> out(n);
  // The i >> 10 term shifts the pattern from one KiB to the next, so lost or swapped blocks are
  // noticed, and the seed tells the two directions apart.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 31 + seed + (i >> 10));
  return out;
}

// Sends up down the client and up the server at once, 16 KiB per write as
// the cell layer writes, and checks both arrive whole; then the client
// closes and the server reads the end of the stream.
void ExchangeAndClose(StreamConn& client, StreamConn& server) {
  const auto up = Pattern(kBulk, 3);
  const auto down = Pattern(kBulk, 4);
  auto send = [](StreamConn& conn, const std::vector<std::uint8_t>& data) {
    for (std::size_t off = 0; off < data.size(); off += 16384) {
      // The minimum keeps the last piece inside the buffer when the size is not a multiple of
      // 16384.
      auto n = conn.Write(ConstBytes(data).subspan(off, std::min<std::size_t>(16384, data.size() - off)));
      if (!n) {
        ADD_FAILURE() << n.error().Message();
        return;
      }
    }
  };
  std::vector<std::uint8_t> got_up(kBulk);
  std::vector<std::uint8_t> got_down(kBulk);
  {
    // Both ends read while they write. If they wrote everything first, full socket buffers could
    // leave both writers waiting. The threads join at the closing brace, so the buffers are
    // complete before they are compared.
    std::jthread client_writer([&] { send(client, up); });
    std::jthread server_writer([&] { send(server, down); });
    std::jthread server_reader([&] { EXPECT_FALSE(ReadFull(server, got_up)); });
    EXPECT_FALSE(ReadFull(client, got_down));
  }
  EXPECT_TRUE(got_up == up);
  EXPECT_TRUE(got_down == down);

  EXPECT_FALSE(client.Close());
  std::uint8_t byte;
  // If the client's close did not get through, this read would fail with a time-out and not with
  // the end of the stream.
  ASSERT_FALSE(server.SetReadDeadline(In(3s)));
  auto end = server.Read({&byte, 1});
  ASSERT_FALSE(end);
  EXPECT_TRUE(base::Is(end.error(), ErrEOF)) << end.error().Message();
}

TEST(WSListener, WebSocketCarriesBulkBothWaysAndCloses) {
  auto listener = testpeers::WSListener::Listen(kLoopback);
  ASSERT_TRUE(listener) << listener.error().Message();
  // The listener answers the upgrade inside Accept.
  base::Result<std::unique_ptr<StreamConn>> server = base::Fail(ErrClosed);
  std::jthread accept([&] { server = (*listener)->Accept(In(3s)); });
  auto client = DialWSWithOptions((*listener)->Addr().String(), "/", 2s);
  ASSERT_TRUE(client) << client.error().Message();
  // The thread writes to server, so it has to be joined before server is looked at.
  accept.join();
  ASSERT_TRUE(server) << server.error().Message();
  EXPECT_EQ((*client)->RemoteAddr(), (*listener)->Addr());
  auto request = (*listener)->LastRequest();
  EXPECT_EQ(request.target, "/");
  EXPECT_EQ(request.Get("Host"), "127.0.0.1");
  ExchangeAndClose(**client, **server);
}

TEST(WSListener, SecureWebSocketVerifiesTheTestAuthorityAndCarriesBulk) {
  auto certs = testpeers::TestCertificates::Make({std::string(testpeers::wssTestName)});
  ASSERT_TRUE(certs) << certs.error().Message();
  // Has to be in place before the dial, which checks the listener's certificate against this
  // authority.
  testpeers::TrustedCA trust(certs->CAFile());
  auto listener = testpeers::WSListener::Listen(
      kLoopback, {.tls = testpeers::TLSServerOptions{.certFile = certs->CertFile(), .keyFile = certs->KeyFile()}});
  ASSERT_TRUE(listener) << listener.error().Message();
  const std::string address = fmt::format("{}:{}", testpeers::wssTestName, (*listener)->Addr().Port());

  base::Result<std::unique_ptr<StreamConn>> server = base::Fail(ErrClosed);
  std::jthread accept([&] { server = (*listener)->Accept(In(3s)); });
  auto client = DialWSSWithLookup(address, 3s, testpeers::LookupWSSTestName);
  ASSERT_TRUE(client) << client.error().Message();
  accept.join();
  ASSERT_TRUE(server) << server.error().Message();
  EXPECT_EQ((*listener)->LastRequest().Get("Host"), testpeers::wssTestName);
  ExchangeAndClose(**client, **server);
}

TEST(WSListener, SecureWebSocketRefusesAnUntrustedCertificate) {
  auto certs = testpeers::TestCertificates::Make({std::string(testpeers::wssTestName)});
  ASSERT_TRUE(certs) << certs.error().Message();
  // The test authority is trusted here too, so the dial fails because the self-signed certificate
  // does not chain to it, not because nothing is trusted.
  testpeers::TrustedCA trust(certs->CAFile());
  auto listener = testpeers::WSListener::Listen(
      kLoopback, {.tls = testpeers::TLSServerOptions{.certFile = certs->SelfSignedCertFile(),
                                                   .keyFile = certs->SelfSignedKeyFile()}});
  ASSERT_TRUE(listener) << listener.error().Message();
  std::jthread accept([&] {
    base::IgnoreError((*listener)->Accept(In(300ms)), "the client refuses the server; how the server fares is not the point");
  });
  auto client = DialWSSWithLookup(fmt::format("{}:{}", testpeers::wssTestName, (*listener)->Addr().Port()), 3s, testpeers::LookupWSSTestName);
  ASSERT_FALSE(client);
  EXPECT_NE(client.error().Message().find("certificate"), std::string::npos) << client.error().Message();
}

TEST(WSListener, SecureWebSocketWithAStalledTLSHandshakeFailsInTime) {
  auto silent = ListenTCP(kLoopback);
  ASSERT_TRUE(silent);
  // Holds the accepted connection open, so the client meets silence and not an end of stream. It
  // is declared before the thread that fills it.
  std::unique_ptr<TCPConn> held;
  std::jthread accept([&] {
    auto conn = (*silent)->Accept();
    if (conn) held = std::move(*conn);
  });
  const auto start = std::chrono::steady_clock::now();
  auto client = DialWSSWithLookup(fmt::format("{}:{}", testpeers::wssTestName, (*silent)->Addr().Port()), 200ms, testpeers::LookupWSSTestName);
  ASSERT_FALSE(client);
  // The 200 ms limit may surface as a plain I/O time-out or as the handshake's own error, and
  // either is accepted.
  EXPECT_TRUE(IsTimeout(client.error()) || client.error() == ErrWSSHandshakeTimeout) << client.error().Message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_FALSE((*silent)->Close());
}

}  // namespace
}  // namespace tamrel::transport
