#include "transport/quic/quic_conn.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>

#include "base/context.h"
#include "testpeers/quic_listener.h"
#include "transport/conn/errors.h"
#include "transport/conn/resolve.h"
#include "transport/conn/tcp.h"
#include "transport/conn/udp.h"

namespace tamrel::transport {
namespace {

using namespace std::chrono_literals;

const base::AddrPort kLoopback(base::Addr::V4(127, 0, 0, 1), 0);
constexpr std::size_t kBulk = 1 << 20;

int OpenFdCount() {
  int n = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++n;
  }
  closedir(dir);
  return n;
}

std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 131 + seed + (i >> 12));
  return out;
}

base::Error WriteAll(StreamConn& conn, const std::vector<std::uint8_t>& data, std::size_t chunk) {
  for (std::size_t off = 0; off < data.size(); off += chunk) {
    auto n = conn.Write(ConstBytes(data).subspan(off, std::min(chunk, data.size() - off)));
    if (!n) return n.error();
  }
  return {};
}

std::string DialAddress(const testpeers::QuicListener& listener) {
  return fmt::format("127.0.0.1:{}", listener.Addr().Port());
}

base::SteadyTime In(std::chrono::nanoseconds d) { return std::chrono::steady_clock::now() + d; }

// Relays datagrams between one client and a server on loopback until told to
// drop everything, as a path that died does.
class UDPRelay {
 public:
  explicit UDPRelay(const base::AddrPort& server) : server_(server), socket_(ListenUDP(kLoopback).value()) {
    thread_ = std::jthread([this] {
      std::vector<std::uint8_t> buf(65536);
      base::AddrPort client;
      for (;;) {
        auto got = socket_->ReadFrom(buf);
        if (!got) return;
        const bool from_server = got->from == server_;
        if (!from_server) client = got->from;
        if (silent_ || !client.IsValid()) continue;
        base::IgnoreError(socket_->WriteTo(ConstBytes(buf.data(), got->n), from_server ? client : server_),
                          "a relayed datagram that is lost is one QUIC resends");
      }
    });
  }
  ~UDPRelay() { EXPECT_FALSE(socket_->Close()); }

  std::string Address() const { return socket_->LocalAddr().String(); }
  void GoSilent() { silent_ = true; }

 private:
  const base::AddrPort server_;
  const std::unique_ptr<UDPConn> socket_;
  std::atomic<bool> silent_{false};
  std::jthread thread_;
};

TEST(QuicConn, BulkBothWaysThenCloseShowsEndOfStreamAndCodeZero) {
  // The server's certificate is self-signed for another name than the one
  // the client asks for; the carrier accepts it.
  auto listener = testpeers::QuicListener::Listen(kLoopback, {.certificateName = "other-name.invalid"});
  ASSERT_TRUE(listener) << listener.error().Message();
  auto client = DialQUICWithOptions(DialAddress(**listener), "quic.example.test", 3s);
  ASSERT_TRUE(client) << client.error().Message();
  EXPECT_EQ((*client)->RemoteAddr(), (*listener)->Addr());

  const auto up = Pattern(kBulk, 1);
  const auto down = Pattern(kBulk, 2);
  std::vector<std::uint8_t> got_up;
  // Kept open past the client's close, so that the close can arrive.
  base::Result<std::unique_ptr<StreamConn>> server = base::Fail(ErrClosed);
  std::jthread server_side([&] {
    // The server learns of the stream with its first bytes.
    server = (*listener)->Accept(In(3s));
    ASSERT_TRUE(server) << server.error().Message();
    std::jthread writer([&] { EXPECT_FALSE(WriteAll(**server, down, 16384)); });
    std::vector<std::uint8_t> buf(65536);
    for (;;) {
      auto n = (*server)->Read(buf);
      if (!n) {
        EXPECT_TRUE(base::Is(n.error(), ErrEOF)) << n.error().Message();
        break;
      }
      got_up.insert(got_up.end(), buf.begin(), buf.begin() + *n);
    }
  });

  ASSERT_FALSE(WriteAll(**client, up, 16384));
  std::vector<std::uint8_t> got_down(kBulk);
  ASSERT_FALSE(ReadFull(**client, got_down));
  EXPECT_TRUE(got_down == down);

  EXPECT_FALSE((*client)->Close());
  server_side.join();
  EXPECT_EQ(got_up.size(), up.size());
  EXPECT_TRUE(got_up == up);

  auto sessions = (*listener)->Connections();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_TRUE(sessions[0]->FinReceived());
  auto close = sessions[0]->WaitPeerClose(In(3s));
  ASSERT_TRUE(close);
  EXPECT_TRUE(close->application);
  EXPECT_EQ(close->code, 0u);
  EXPECT_EQ(close->reason, "");

  // Close runs once and keeps its result; the stream is closed afterwards.
  EXPECT_FALSE((*client)->Close());
  std::uint8_t byte;
  EXPECT_TRUE(base::Is((*client)->Read({&byte, 1}).error(), ErrClosed));
}

TEST(QuicConn, SilentServerFailsAtTheDeadlineWithoutLeavingDescriptors) {
  auto silent = ListenUDP(kLoopback);
  ASSERT_TRUE(silent);
  const int fds_before = OpenFdCount();
  const auto start = std::chrono::steady_clock::now();
  auto client = DialQUICWithOptions(fmt::format("127.0.0.1:{}", (*silent)->LocalAddr().Port()), "x.test", 300ms);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(client);
  EXPECT_TRUE(base::Is(client.error(), base::ErrDeadlineExceeded)) << client.error().Message();
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 2s);
  EXPECT_EQ(OpenFdCount(), fds_before);
}

TEST(QuicConn, ServerAllowingNoStreamSeesOpenStreamFailed) {
  auto listener = testpeers::QuicListener::Listen(kLoopback, {.maxStreams = 0});
  ASSERT_TRUE(listener) << listener.error().Message();
  const int fds_before = OpenFdCount();
  auto client = DialQUICWithOptions(DialAddress(**listener), "quic.example.test", 300ms);
  ASSERT_FALSE(client);
  EXPECT_TRUE(base::Is(client.error(), base::ErrDeadlineExceeded)) << client.error().Message();
  EXPECT_EQ(OpenFdCount(), fds_before);

  auto sessions = (*listener)->Connections();
  ASSERT_EQ(sessions.size(), 1u);
  auto close = sessions[0]->WaitPeerClose(In(3s));
  ASSERT_TRUE(close);
  EXPECT_TRUE(close->application);
  EXPECT_EQ(close->code, 0u);
  EXPECT_EQ(close->reason, "open stream failed");
}

TEST(QuicConn, BadAddressesFailBeforeAnyPacket) {
  struct Case {
    std::string address;
    std::string text;
  };
  const Case cases[] = {
      {"127.0.0.1:0", "QUIC 对端地址非法: invalid UDP port"},
      {"127.0.0.1:65536", "QUIC 对端地址非法: invalid UDP port"},
      {"127.0.0.1", "QUIC 对端地址非法: address 127.0.0.1: missing port in address"},
  };
  for (const auto& c : cases) {
    auto client = DialQUICWithOptions(c.address, "x.test", 1s);
    ASSERT_FALSE(client) << c.address;
    EXPECT_EQ(client.error().Message(), c.text);
  }
  EXPECT_TRUE(base::Is(DialQUICWithOptions("127.0.0.1:0", "x.test", 1s).error(), ErrInvalidUDPPort));
}

TEST(QuicConn, AnIPv4MappedServerAddressIsDialledAsPlainIPv4) {
  // The socket reports the server's answers as coming from plain IPv4; a
  // dial that kept the mapped form would never hear them.
  auto listener = testpeers::QuicListener::Listen(kLoopback);
  ASSERT_TRUE(listener) << listener.error().Message();
  auto client = DialQUICWithOptions(fmt::format("[::ffff:127.0.0.1]:{}", (*listener)->Addr().Port()), "x.test", 3s);
  ASSERT_TRUE(client) << client.error().Message();
  EXPECT_EQ((*client)->RemoteAddr(), (*listener)->Addr());
  std::uint8_t byte = 'm';
  ASSERT_TRUE((*client)->Write({&byte, 1}));
  auto server = (*listener)->Accept(In(3s));
  ASSERT_TRUE(server) << server.error().Message();
  ASSERT_FALSE(ReadFull(**server, {&byte, 1}));
  EXPECT_EQ(byte, 'm');
}

TEST(QuicConn, CancellingEndsTheDialWhereverItWaits) {
  struct Case {
    const char* name;
    bool serverHandshakes;  // and then allows no stream; else it swallows every datagram
  };
  const Case cases[] = {
      {"waiting for the handshake", false},
      {"waiting for a stream", true},
  };
  // Nothing tells when the dial has gone to wait after the peer saw it; this
  // lets it get there, so that the cancellation has to wake it. The next
  // thing that would wake it otherwise, a resent packet, is far later.
  constexpr auto kSettle = 50ms;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A dial that ignored the cancellation would end here instead.
    auto [backstop, release] = base::Context::WithTimeout(base::Context::Background(), 5s);
    auto [ctx, cancel] = base::Context::WithCancel(backstop);
    std::atomic<base::SteadyTime> cancelled_at{base::SteadyTime::max()};
    auto cancel_soon = [&, cancel = cancel] {
      std::this_thread::sleep_for(kSettle);
      cancelled_at = std::chrono::steady_clock::now();
      cancel();
    };
    std::unique_ptr<UDPConn> swallower;
    std::unique_ptr<testpeers::QuicListener> listener;
    std::string address;
    if (c.serverHandshakes) {
      listener = testpeers::QuicListener::Listen(kLoopback, {.maxStreams = 0}).value();
      address = DialAddress(*listener);
    } else {
      swallower = ListenUDP(kLoopback).value();
      address = swallower->LocalAddr().String();
    }
    const int fds_before = OpenFdCount();
    std::jthread canceller([&] {
      if (swallower) {
        std::uint8_t buf[2048];
        EXPECT_FALSE(swallower->SetReadDeadline(In(5s)));
        if (swallower->ReadFrom(buf)) cancel_soon();
        return;
      }
      // The server's handshake completes only after the client's: the
      // client then waits for a stream.
      auto [wait, done] = base::Context::WithTimeout(base::Context::Background(), 5s);
      while (!wait.Done()) {
        auto sessions = listener->Connections();
        if (sessions.empty()) {
          wait.WaitFor(1ms);
          continue;
        }
        if (!sessions[0]->WaitHandshake(wait)) cancel_soon();
        break;
      }
      done();
    });
    auto client = DialQUICContext(ctx, address, "x.test");
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at.load(), 300ms);
    ASSERT_FALSE(client);
    EXPECT_TRUE(base::Is(client.error(), base::ErrCanceled)) << client.error().Message();
    canceller.join();
    EXPECT_EQ(OpenFdCount(), fds_before);
    if (listener) {
      auto close = listener->Connections().at(0)->WaitPeerClose(In(3s));
      ASSERT_TRUE(close);
      EXPECT_EQ(close->reason, "open stream failed");
    }
    release();
  }
}

TEST(QuicConn, AContextAlreadyDoneFailsWithoutSendingAnything) {
  struct Case {
    const char* name;
    bool expired;  // by its deadline rather than cancelled
    const base::Error* sentinel;
  };
  const Case cases[] = {
      {"cancelled", false, &base::ErrCanceled},
      {"deadline passed", true, &base::ErrDeadlineExceeded},
  };
  auto swallower = ListenUDP(kLoopback).value();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ctx, cancel] = c.expired ? base::Context::WithTimeout(base::Context::Background(), -1s)
                                   : base::Context::WithCancel(base::Context::Background());
    cancel();
    auto client = DialQUICContext(ctx, swallower->LocalAddr().String(), "x.test");
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error(), *c.sentinel) << client.error().Message();
  }
  ASSERT_FALSE(swallower->SetReadDeadline(std::chrono::steady_clock::now()));
  std::uint8_t buf[2048];
  auto heard = swallower->ReadFrom(buf);
  ASSERT_FALSE(heard) << "no dial may send a datagram";
  EXPECT_TRUE(IsTimeout(heard.error())) << heard.error().Message();
}

TEST(QuicConn, AnAddressAsServerNameIsNotSentAsServerNameIndication) {
  // Addresses have no place in the server name extension; this server refuses
  // a handshake that carries an IPv6 one.
  auto listener = testpeers::QuicListener::Listen(kLoopback);
  ASSERT_TRUE(listener) << listener.error().Message();
  for (const char* name : {"127.0.0.1", "::1"}) {
    auto client = DialQUICWithOptions(DialAddress(**listener), name, 3s);
    EXPECT_TRUE(client) << name << ": " << client.error().Message();
  }
}

TEST(QuicConn, HandshakeRefusedByTheServerFailsAtOnce) {
  // The server speaks only "h3"; it says so instead of leaving the client to
  // wait out its time limit.
  auto listener = testpeers::QuicListener::Listen(kLoopback);
  ASSERT_TRUE(listener) << listener.error().Message();
  const auto start = std::chrono::steady_clock::now();
  auto client = DialQUICWithTLSOptions(DialAddress(**listener), {"x.test", {"h2"}, true}, 3s);
  ASSERT_FALSE(client);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_NE(client.error().Message().find("closed by peer (transport error"), std::string::npos)
      << client.error().Message();
}

TEST(QuicConn, VerifyingDialRefusesTheSelfSignedServer) {
  auto listener = testpeers::QuicListener::Listen(kLoopback);
  ASSERT_TRUE(listener) << listener.error().Message();
  QUICTLSOptions tls{"quic-peer.invalid", {"h3"}, false};
  auto client = DialQUICWithTLSOptions(DialAddress(**listener), tls, 2s);
  ASSERT_FALSE(client);
  EXPECT_FALSE(base::Is(client.error(), base::ErrDeadlineExceeded)) << client.error().Message();
}

TEST(QuicConn, DeadlinesAndCloseWakeBlockedCalls) {
  auto listener = testpeers::QuicListener::Listen(kLoopback);
  ASSERT_TRUE(listener) << listener.error().Message();
  auto client = DialQUICWithOptions(DialAddress(**listener), "x.test", 3s);
  ASSERT_TRUE(client) << client.error().Message();
  std::uint8_t byte = 'x';
  ASSERT_TRUE((*client)->Write({&byte, 1}));
  auto server = (*listener)->Accept(In(3s));
  ASSERT_TRUE(server);
  ASSERT_FALSE(ReadFull(**server, {&byte, 1}));

  ASSERT_FALSE((*client)->SetReadDeadline(In(50ms)));
  auto timed_out = (*client)->Read({&byte, 1});
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(IsTimeout(timed_out.error()));

  // A timeout does not stick: data arriving later is read.
  ASSERT_FALSE((*client)->SetReadDeadline(kNoDeadline));
  const std::uint8_t hello[] = {'h', 'i'};
  ASSERT_TRUE((*server)->Write(hello));
  std::uint8_t two[2];
  ASSERT_FALSE(ReadFull(**client, two));
  EXPECT_EQ(two[1], 'i');

  std::jthread closer([&] {
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE((*client)->Close());
  });
  auto closed = (*client)->Read({&byte, 1});
  ASSERT_FALSE(closed);
  EXPECT_TRUE(base::Is(closed.error(), ErrClosed)) << closed.error().Message();
}

TEST(QuicConn, CloseTowardsASilentPeerWaitsNoLongerThanTheWriteDeadline) {
  auto listener = testpeers::QuicListener::Listen(kLoopback);
  ASSERT_TRUE(listener) << listener.error().Message();
  UDPRelay relay((*listener)->Addr());
  auto client = DialQUICWithOptions(relay.Address(), "x.test", 3s);
  ASSERT_TRUE(client) << client.error().Message();
  relay.GoSilent();
  const std::uint8_t byte = 1;
  ASSERT_TRUE((*client)->Write({&byte, 1}));

  // The end of the stream is never acknowledged now.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_FALSE((*client)->SetWriteDeadline(start + 100ms));
  EXPECT_FALSE((*client)->Close());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 100ms);
  EXPECT_LT(took, quicCloseFlushTimeout / 2);
}

TEST(QuicConn, PeerClosingTheConnectionFailsReadsAndWrites) {
  auto listener = testpeers::QuicListener::Listen(kLoopback);
  ASSERT_TRUE(listener) << listener.error().Message();
  auto client = DialQUICWithOptions(DialAddress(**listener), "x.test", 3s);
  ASSERT_TRUE(client) << client.error().Message();
  (*listener)->Close();
  std::uint8_t byte;
  ASSERT_FALSE((*client)->SetReadDeadline(In(3s)));
  auto got = (*client)->Read({&byte, 1});
  ASSERT_FALSE(got);
  EXPECT_FALSE(IsTimeout(got.error()));
  EXPECT_NE(got.error().Message().find("closed by peer"), std::string::npos) << got.error().Message();
  EXPECT_FALSE((*client)->Write(ConstBytes(&byte, 1)));
}

}  // namespace
}  // namespace tamrel::transport
