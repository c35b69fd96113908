/*
 * Runs the TCP dialer, listener and connections against real loopback sockets, with no network
 * needed. Most tests take a connected pair or a listener on a free port, then check both what
 * happens and the exact error text, because callers see that text. The timeout and cancellation
 * tests get a server that never answers by filling a listener's queue and accepting nothing, so
 * they depend on connections made earlier in the same test staying unaccepted.
 */
#include "transport/conn/tcp.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <numeric>
#include <thread>

#include <gtest/gtest.h>

#include "transport/conn/errors.h"

namespace tamrel::transport {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Port 0 lets the system pick a free port, so tests read the real one back from the listener's
// Addr().
const base::AddrPort kLoopback4(base::Addr::V4(127, 0, 0, 1), 0);

struct Pair {
  std::unique_ptr<TCPListener> listener;
  std::unique_ptr<TCPConn> client;
  std::unique_ptr<TCPConn> server;
};

// Dialing before accepting works on a single thread because the system completes the handshake and
// queues the connection until Accept takes it.
Pair Connect() {
  Pair p;
  p.listener = ListenTCP(kLoopback4).value();
  auto client = DialTCPWithOptions(p.listener->Addr().String(), 2s);
  EXPECT_TRUE(client) << client.error().Message();
  p.client = std::move(*client);
  p.server = p.listener->Accept().value();
  return p;
}

// A loopback port that nothing listens on.
std::uint16_t ClosedPort() {
  // The port was free a moment ago, since the system chose it; the listener goes away on return,
  // which leaves a number that refuses connections.
  auto listener = ListenTCP(kLoopback4).value();
  return listener->Addr().Port();
}

TEST(TCP, DialedAndAcceptedEndsCarryBytesBothWaysAndKnowEachOther) {
  Pair p = Connect();
  EXPECT_EQ(p.client->RemoteAddr(), p.listener->Addr());
  EXPECT_EQ(p.server->RemoteAddr(), p.client->LocalAddr());
  EXPECT_EQ(p.server->LocalAddr(), p.client->RemoteAddr());

  const std::uint8_t ping[] = {1, 2, 3, 4, 5};
  ASSERT_EQ(p.client->Write(ping).value(), 5u);
  std::uint8_t got[5];
  // One read may give fewer bytes than were sent, so ReadFull gathers all five; a false error
  // means success.
  ASSERT_FALSE(ReadFull(*p.server, got));
  EXPECT_TRUE(std::equal(std::begin(got), std::end(got), std::begin(ping)));
  ASSERT_EQ(p.server->Write(ping).value(), 5u);
  ASSERT_FALSE(ReadFull(*p.client, got));
}

TEST(TCP, IPv6LiteralDialReachesAnIPv6Listener) {
  auto listener = ListenTCP(base::AddrPort(base::ParseAddr("::1").value(), 0));
  if (!listener) GTEST_SKIP() << "no IPv6 loopback: " << listener.error().Message();
  std::string address = "[::1]:" + std::to_string((*listener)->Addr().Port());
  auto conn = DialTCPWithOptions(address, 2s);
  ASSERT_TRUE(conn) << conn.error().Message();
  EXPECT_EQ((*conn)->RemoteAddr().String(), address);
  auto accepted = (*listener)->Accept();
  ASSERT_TRUE(accepted);
  EXPECT_EQ((*accepted)->RemoteAddr(), (*conn)->LocalAddr());
}

// More buffers than one system call takes (IOV_MAX is 1024) and more bytes
// than the socket buffers hold, so the write is cut and resumed mid-buffer.
TEST(TCP, VectoredWriteDeliversEveryBufferInOrder) {
  Pair p = Connect();
  std::vector<std::vector<std::uint8_t>> buffers;
  std::size_t total = 0;
  for (int i = 0; i < 3000; ++i) {
    // The sizes jump about between 1 and 4000: 1 for i = 0, 3920 for i = 1, 3839 for i = 2. Cuts
    // by the system therefore fall at irregular places inside buffers.
    std::vector<std::uint8_t> b(1 + (i * 7919) % 4000);
    // Each byte holds its offset in the whole stream modulo 256, so the check at the end needs no
    // copy of the input, and a lost, repeated or swapped piece shows up as a wrong value.
    for (std::size_t j = 0; j < b.size(); ++j) b[j] = static_cast<std::uint8_t>(total + j);
    total += b.size();
    buffers.push_back(std::move(b));
  }
  buffers.insert(buffers.begin() + 10, std::vector<std::uint8_t>());  // empty ones are skipped
  std::vector<ConstBytes> spans(buffers.begin(), buffers.end());

  // The reader needs a thread of its own: with nobody reading, the write would block once the
  // socket buffers are full. A deferred task would start only at get(), after the write.
  auto reader = std::async(std::launch::async, [&] {
    std::vector<std::uint8_t> all(total);
    base::Error err = ReadFull(*p.server, all);
    return std::pair{err, all};
  });
  auto written = p.client->WriteVectored(spans);
  ASSERT_TRUE(written) << written.error().Message();
  EXPECT_EQ(*written, total);
  auto [err, all] = reader.get();
  ASSERT_FALSE(err) << err.Message();
  for (std::size_t i = 0; i < total; ++i) {
    ASSERT_EQ(all[i], static_cast<std::uint8_t>(i)) << "at byte " << i;
  }
}

TEST(TCP, EndOfStreamIsEOFAndAnEndInsideAUnitIsUnexpectedEOF) {
  Pair p = Connect();
  const std::uint8_t five[] = {1, 2, 3, 4, 5};
  ASSERT_TRUE(p.server->Write(five));
  // Only the server's sending direction ends here. The client gets five of the ten bytes it wants
  // and then the end, which is an end inside a unit.
  ASSERT_FALSE(p.server->CloseWrite());
  std::uint8_t ten[10];
  base::Error err = ReadFull(*p.client, ten);
  EXPECT_TRUE(base::Is(err, ErrUnexpectedEOF)) << err.Message();
  EXPECT_EQ(err.Message(), "unexpected EOF");

  // Nothing is left to read, so this end falls between units and must be the plain EOF, compared
  // by equality and not by Is.
  auto again = p.client->Read(ten);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), ErrEOF) << "a clean end is the bare EOF value";
  EXPECT_EQ(again.error().Message(), "EOF");

  ASSERT_TRUE(p.client->Write(five)) << "the other half still works";
  std::uint8_t back[5];
  EXPECT_FALSE(ReadFull(*p.server, back));
}

TEST(TCP, PeerResetSaysConnectionResetByPeer) {
  Pair p = Connect();
  // An ordinary close would end the stream with EOF here; the abort must reach the client as a
  // reset.
  ASSERT_FALSE(p.server->Abort());
  std::uint8_t buf[8];
  auto r = p.client->Read(buf);
  ASSERT_FALSE(r);
  EXPECT_EQ(Errno(r.error()), ECONNRESET);
  EXPECT_EQ(r.error().Message(), "read tcp " + p.client->LocalAddr().String() + "->" +
                                     p.client->RemoteAddr().String() + ": read: connection reset by peer");
  EXPECT_EQ(WinsockCodeForErrno(*Errno(r.error())), kWSAECONNRESET);
}

TEST(TCP, DialToAClosedPortIsRefused) {
  std::uint16_t port = ClosedPort();
  auto conn = DialTCPWithOptions("127.0.0.1:" + std::to_string(port), 2s);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().Message(), "dial tcp 127.0.0.1:" + std::to_string(port) + ": connect: connection refused");
  EXPECT_EQ(Errno(conn.error()), ECONNREFUSED);
  EXPECT_FALSE(conn.error().Code(kWindowsErrorCategory)) << "errno is never read as a Windows number";
}

// A listener whose accept queue is full drops further SYNs, which on loopback
// stands for a server that drops every packet.
TEST(TCP, DialTimesOutAtItsLimitWhenNothingAnswers) {
  auto listener = ListenTCP(kLoopback4, 0).value();
  std::string address = listener->Addr().String();
  std::vector<std::unique_ptr<TCPConn>> queued;
  // How many dials succeed before the queue is full is up to the system, so the test keeps dialing
  // until one times out, and that one ends it.
  for (int attempt = 0; attempt < 8; ++attempt) {
    auto start = Clock::now();
    auto conn = DialTCPWithOptions(address, 150ms);
    auto elapsed = Clock::now() - start;
    if (conn) {
      queued.push_back(std::move(*conn));
      continue;
    }
    EXPECT_TRUE(IsTimeout(conn.error())) << conn.error().Message();
    EXPECT_EQ(conn.error().Message(), "dial tcp " + address + ": i/o timeout");
    // Both bounds matter: giving up early would break the limit, and the upper one leaves slack
    // for a busy machine.
    EXPECT_GE(elapsed, 150ms);
    EXPECT_LT(elapsed, 1s);
    return;
  }
  FAIL() << "the accept queue never filled";
}

TEST(TCP, DialTriesEachAddressOfANameInTurn) {
  auto listener = ListenTCP(kLoopback4).value();
  std::string port = std::to_string(listener->Addr().Port());
  int lookups = 0;
  LookupFunc lookup = [&](const std::string& host) -> base::Result<std::vector<base::Addr>> {
    ++lookups;
    EXPECT_EQ(host, "two.test");
    return std::vector<base::Addr>{base::Addr::V4(127, 0, 0, 3), base::Addr::V4(127, 0, 0, 1)};
  };
  auto conn = DialTCPContext(base::Context::Background(), "two.test:" + port, lookup);
  ASSERT_TRUE(conn) << conn.error().Message();
  EXPECT_EQ((*conn)->RemoteAddr(), listener->Addr());
  EXPECT_EQ(lookups, 1);
}

TEST(TCP, DialFailuresBeforeConnectingKeepTheirWords) {
  // Fails for every host, yet only the first case may show its words: the other two have a literal
  // address and fail on their port. No address follows "dial tcp" because none was reached yet.
  LookupFunc no_host = [](const std::string& host) -> base::Result<std::vector<base::Addr>> {
    return base::Fail(base::Wrap(ErrNoSuchHost, "lookup " + host));
  };
  struct Case {
    const char* address;
    const char* text;
  } cases[] = {
      {"nowhere.invalid:443", "dial tcp: lookup nowhere.invalid: no such host"},
      {"127.0.0.1", "dial tcp: address 127.0.0.1: missing port in address"},
      {"127.0.0.1:http", "dial tcp: lookup tcp/http: unknown port"},
  };
  for (const Case& c : cases) {
    auto conn = DialTCPContext(base::Context::Background(), c.address, no_host);
    ASSERT_FALSE(conn) << c.address;
    EXPECT_EQ(conn.error().Message(), c.text);
  }
}

TEST(TCP, DialStopsWhenItsContextIsCancelled) {
  auto listener = ListenTCP(kLoopback4, 0).value();
  std::vector<std::unique_ptr<TCPConn>> fill;
  // A dial that times out here is no failure; it means the queue is already full.
  for (int i = 0; i < 4; ++i) {
    if (auto c = DialTCPWithOptions(listener->Addr().String(), 50ms)) fill.push_back(std::move(*c));
  }
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  // The jthread joins when it goes out of scope, so a failed assertion that leaves the test early
  // is still fine.
  std::jthread canceller([cancel = cancel] {
    std::this_thread::sleep_for(40ms);
    cancel();
  });
  auto start = Clock::now();
  // The background context has no deadline, so the cancel after 40 ms is what must end this dial,
  // with ErrCanceled and not a timeout.
  auto conn = DialTCPContext(ctx, listener->Addr().String());
  ASSERT_FALSE(conn);
  EXPECT_TRUE(base::Is(conn.error(), base::ErrCanceled)) << conn.error().Message();
  EXPECT_LT(Clock::now() - start, 1s);
}

}  // namespace
}  // namespace tamrel::transport
