/*
 * Drives the WebSocket dial functions against small loopback servers and checks the request bytes,
 * the handling of the answer, time limits, cancellation and the wss host rules. CannedServer
 * replies with text computed from the client's key; StallingServer lets a dial reach a chosen
 * point and then stays silent. Both are listening before their constructor returns, so a test can
 * dial at once, and both run the peer on a thread joined before the sockets it uses are destroyed.
 * A base::Error is true when it holds a failure, while a Result is true when it holds a value, so
 * EXPECT_FALSE(x->Close()) demands success and ASSERT_FALSE(conn) demands failure.
 */
#include "transport/ws/ws_dial.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "base/context.h"
#include "base/encoding.h"
#include "testpeers/stream_certs.h"
#include "testpeers/stream_tls.h"
#include "transport/conn/errors.h"
#include "transport/conn/tcp.h"
#include "transport/ws/ws_frame.h"
#include "transport/ws/ws_handshake.h"

namespace tamrel::transport {
namespace {

using namespace std::chrono_literals;

// Port 0 lets the system pick a free port, so the real one has to be read back from the listener's
// Addr().
const base::AddrPort kLoopback(base::Addr::V4(127, 0, 0, 1), 0);

// Returns the text between the field name and the next line end, or an empty string when the field
// is absent. It relies on a line end following the value, which holds for the callers here because
// they pass a request read up to its blank line.
std::string KeyOf(const std::string& request) {
  const std::string field = "Sec-WebSocket-Key: ";
  auto at = request.find(field);
  if (at == std::string::npos) return {};
  return request.substr(at + field.size(), request.find("\r\n", at) - at - field.size());
}

std::string Accept101(const std::string& key, std::string_view connection = "Upgrade") {
  return fmt::format(
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: {}\r\nSec-WebSocket-Accept: {}\r\n\r\n",
      connection, WSAcceptValue(key));
}

// A one-connection server that reads the upgrade request and answers with
// whatever answer(key) gives, then holds the connection until the test ends
// or, with hangUp, closes it at once.
class CannedServer {
 public:
  // The listener is bound before the thread starts, so Address() is valid as soon as the
  // constructor returns, and a client that connects before Accept runs waits in the listen queue.
  explicit CannedServer(std::function<std::string(const std::string& key)> answer, bool hangUp = false,
                        const base::AddrPort& local = kLoopback) {
    auto listener = ListenTCP(local);
    EXPECT_TRUE(listener) << listener.error().Message();
    listener_ = std::move(*listener);
    thread_ = std::jthread([this, answer = std::move(answer), hangUp] {
      auto conn = listener_->Accept();
      if (!conn) return;
      std::string request;
      std::uint8_t buf[1024];
      // TCP may deliver the request in pieces, so reading goes on until the blank line that ends
      // the header block. The search covers the whole string, which also finds an end marker split
      // between two reads.
      while (request.find("\r\n\r\n") == std::string::npos) {
        auto n = (*conn)->Read(buf);
        if (!n) return;
        request.append(reinterpret_cast<char*>(buf), *n);
      }
      {
        std::lock_guard lock(mu_);
        request_ = request;
      }
      std::string reply = answer(KeyOf(request));
      // An empty answer sends nothing. With hangUp the client then meets the end of the stream;
      // without it the client waits on an open, silent connection.
      if (!reply.empty()) {
        base::IgnoreError((*conn)->Write(base::AsBytes(reply)),
                          "a client that refuses the answer may hang up while it is still being written");
      }
      // Moving the connection into the member keeps it open after the thread function returns.
      // Otherwise the local owner goes out of scope here and the client sees the stream end.
      if (!hangUp) conn_ = std::move(*conn);
    });
  }
  // Runs before the members are destroyed, so a thread still blocked in Accept because no client
  // came gets its listener closed before the join.
  ~CannedServer() { EXPECT_FALSE(listener_->Close()); }

  std::string Address() const { return listener_->Addr().String(); }
  // Joining first guarantees that the request is complete and the answer written. A second call
  // would join a thread that is no longer joinable, which throws, so call it once per server and
  // only after a client has dialled.
  std::string Request() {
    thread_.join();
    std::lock_guard lock(mu_);
    return request_;
  }

 private:
  std::unique_ptr<TCPListener> listener_;
  std::mutex mu_;
  std::string request_;
  std::unique_ptr<TCPConn> conn_;
  // Declared last so that it is destroyed first: the jthread destructor joins while the listener,
  // mutex, request and connection that the thread uses still exist.
  std::jthread thread_;
};

TEST(WSDial, RequestIsSentByteForByte) {
  CannedServer server([](const std::string& key) { return Accept101(key); });
  auto conn = DialWSWithOptions(server.Address(), "/tunnel", 2s);
  ASSERT_TRUE(conn) << conn.error().Message();
  std::string request = server.Request();
  std::string key = KeyOf(request);
  // The key differs between dials, so it is taken from the request itself and checked by its
  // decoded size; the comparison below then pins the remaining bytes, including header order and
  // the Host value without a port.
  auto raw_key = base::Base64Decode(key);
  ASSERT_TRUE(raw_key);
  EXPECT_EQ(raw_key->size(), 16u);
  EXPECT_EQ(request,
            "GET /tunnel HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: " +
                key + "\r\nSec-WebSocket-Version: 13\r\n\r\n");
}

TEST(WSDial, HostValueDropsThePortAndBracketsAnIPv6Literal) {
  struct Case {
    std::string address;
    std::string host;
  };
  // A zone such as %eth0 is dropped along with the port, because it has meaning only on the local
  // machine, while the brackets stay. An address without a port comes back unchanged.
  const Case cases[] = {
      {"example.com:443", "example.com"},
      {"127.0.0.1:8080", "127.0.0.1"},
      {"[::1]:8080", "[::1]"},
      {"[2001:db8::7]:443", "[2001:db8::7]"},
      {"[fe80::1%eth0]:443", "[fe80::1]"},
      {"no-port", "no-port"},
  };
  for (const auto& c : cases) EXPECT_EQ(WSHostValue(c.address), c.host) << c.address;
  // An empty path is sent as "/", and the 16 characters compared are the request line with its
  // line end.
  EXPECT_EQ(WSUpgradeRequest("h", "", "k").substr(0, 16), "GET / HTTP/1.1\r\n");
}

TEST(WSDial, IPv6LoopbackIsSentBracketedInTheHostHeader) {
  const base::AddrPort v6_loopback(*base::ParseAddr("::1"), 0);
  // The zone is part of the address dialled but must not reach the Host header, so both rounds
  // expect the same [::1].
  for (std::string zone : {"", "%lo"}) {
    SCOPED_TRACE("zone " + zone);
    // A trial bind: where the machine has no IPv6 loopback the test is skipped instead of failing
    // inside CannedServer.
    if (!ListenTCP(v6_loopback)) GTEST_SKIP() << "no IPv6 loopback here";
    CannedServer server([](const std::string& key) { return Accept101(key); }, false, v6_loopback);
    // The address itself contains colons, so the port is what follows the last one.
    const std::string port = server.Address().substr(server.Address().rfind(':') + 1);
    auto conn = DialWSWithOptions("[::1" + zone + "]:" + port, "/", 2s);
    ASSERT_TRUE(conn) << conn.error().Message();
    const std::string request = server.Request();
    EXPECT_NE(request.find("\r\nHost: [::1]\r\n"), std::string::npos) << request;
  }
}

TEST(WSDial, AnswerChecks) {
  struct Case {
    std::string name;
    std::function<std::string(const std::string&)> answer;
    std::string error;  // empty: the upgrade succeeds
    // Whether the failure must be testable as ErrWSProtocol. A well-formed refusal such as status
    // 200 and a stream that ends early are not protocol errors.
    bool protocol = false;
    bool hangUp = false;
  };
  const std::string proto = ErrWSProtocol.Message();
  const Case cases[] = {
      {"plain 101", [](const std::string& k) { return Accept101(k); }, ""},
      {"keep-alive and upgrade tokens", [](const std::string& k) { return Accept101(k, "keep-alive, Upgrade"); }, ""},
      {"header names and upgrade value in other case",
       [](const std::string& k) {
         // Header names and the upgrade and connection tokens are matched without regard to case,
         // and the reason phrase is free text. The accept value keeps its exact form.
         return "HTTP/1.1 101 OK\r\nupgrade: WebSocket\r\nconnection: upgrade\r\nsec-websocket-accept: " +
                WSAcceptValue(k) + "\r\n\r\n";
       },
       ""},
      {"status 200", [](const std::string&) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"); },
       "tamrel/transport: WS 握手响应 200（want 101）"},
      {"no upgrade header",
       [](const std::string& k) {
         // The accept value is correct here, so the missing Upgrade header is the one thing that
         // can cause the refusal.
         return "HTTP/1.1 101 OK\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + WSAcceptValue(k) + "\r\n\r\n";
       },
       proto + ": missing Upgrade response headers", true},
      {"connection without upgrade token", [](const std::string& k) { return Accept101(k, "keep-alive"); },
       proto + ": missing Upgrade response headers", true},
      {"wrong accept", [](const std::string&) { return Accept101("another key"); },
       proto + ": Sec-WebSocket-Accept 不匹配", true},
      {"header block over 16 KiB",
       [](const std::string& k) {
         // The filler value alone is as long as the limit, so the block exceeds it whatever else
         // it holds. substr(34) cuts off the status line of Accept101, 32 characters and a line
         // end, leaving otherwise valid headers so that size is the sole reason to refuse.
         return "HTTP/1.1 101 OK\r\nX-Filler: " + std::string(wsMaxUpgradeHeaderBytes, 'f') + "\r\n" +
                Accept101(k).substr(34);
       },
       proto + ": upgrade answer header block exceeds 16384 bytes", true},
      {"closed without an answer", [](const std::string&) { return std::string(); }, "unexpected EOF", false, true},
      {"closed inside the header block",
       [](const std::string&) { return std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"); },
       "unexpected EOF", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CannedServer server(c.answer, c.hangUp);
    auto conn = DialWSWithOptions(server.Address(), "/", 2s);
    if (c.error.empty()) {
      EXPECT_TRUE(conn) << conn.error().Message();
      continue;
    }
    ASSERT_FALSE(conn);
    // The whole message is compared, so changing an error text in the dial code means changing
    // this table too.
    EXPECT_EQ(conn.error().Message(), c.error);
    EXPECT_EQ(base::Is(conn.error(), ErrWSProtocol), c.protocol);
  }
}

TEST(WSDial, BytesRightBehindTheAnswerAreNotLost) {
  CannedServer server([](const std::string& key) {
    std::vector<std::uint8_t> frame;
    // The frame goes out in the same write as the answer, so the client may receive both in one
    // read. Whatever the header parser has buffered past the blank line must then be passed on to
    // the connection. Frames from a server are unmasked.
    AppendWSFrame(frame, wsOpBinary, base::AsBytes("first cell"), /*masked=*/false);
    return Accept101(key) + std::string(frame.begin(), frame.end());
  });
  auto conn = DialWSWithOptions(server.Address(), "/", 2s);
  ASSERT_TRUE(conn) << conn.error().Message();
  std::uint8_t buf[32];
  auto n = (*conn)->Read(buf);
  ASSERT_TRUE(n) << n.error().Message();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), *n), "first cell");
}

TEST(WSDial, SilentServerFailsAtTheTimeLimitAndTheDeadlineIsClearedAfterSuccess) {
  // The empty answer leaves the connection open and silent, so nothing but the time limit can end
  // this dial.
  CannedServer silent([](const std::string&) { return std::string(); });
  const auto start = std::chrono::steady_clock::now();
  auto conn = DialWSWithOptions(silent.Address(), "/", 100ms);
  ASSERT_FALSE(conn);
  EXPECT_TRUE(IsTimeout(conn.error())) << conn.error().Message();
  // The bound is far above the 100 ms limit to leave room for a slow machine, yet it still catches
  // a dial that does not stop by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

  CannedServer server([](const std::string& key) { return Accept101(key); });
  auto ok = DialWSWithOptions(server.Address(), "/", 100ms);
  ASSERT_TRUE(ok) << ok.error().Message();
  // Sleeps past the 100 ms limit of the dial. If the deadline set for the upgrade were still on
  // the socket, the write below would fail with a time-out.
  std::this_thread::sleep_for(150ms);
  std::uint8_t byte = 1;
  EXPECT_TRUE((*ok)->Write({&byte, 1})) << "no deadline left from the upgrade";
}

TEST(WSDial, RefusedConnectionGivesTheDialError) {
  auto listener = ListenTCP(kLoopback);
  ASSERT_TRUE(listener);
  std::string address = (*listener)->Addr().String();
  // Binding and then closing yields a port that was free a moment ago and has no listener, so the
  // connection attempt is refused at once.
  ASSERT_FALSE((*listener)->Close());
  auto conn = DialWSWithOptions(address, "/", 1s);
  ASSERT_FALSE(conn);
  EXPECT_NE(conn.error().Message().find("connection refused"), std::string::npos) << conn.error().Message();
}

// A server that accepts one connection, optionally runs the TLS server
// handshake on it, reads the first bytes the client sends then (its hello or
// its upgrade request), tells heard and never answers.
class StallingServer {
 public:
  // heard runs on the server thread, at a moment when the client has sent its bytes and is waiting
  // for a reply. A null tls leaves the stream plain, so for a wss client the first bytes are its
  // TLS hello.
  StallingServer(std::function<void()> heard, std::shared_ptr<testpeers::TLSServerContext> tls) {
    listener_ = ListenTCP(kLoopback).value();
    thread_ = std::jthread([this, heard = std::move(heard), tls = std::move(tls)] {
      auto accepted = listener_->Accept();
      if (!accepted) return;
      std::unique_ptr<StreamConn> conn = std::move(*accepted);
      // Bounds the handshake and the read, so a client that sends nothing cannot block the join in
      // the destructor for more than about five seconds.
      EXPECT_FALSE(conn->SetDeadline(std::chrono::steady_clock::now() + 5s));
      if (tls) {
        auto session = tls->Wrap(std::move(conn));
        ASSERT_TRUE(session) << session.error().Message();
        ASSERT_FALSE((*session)->Handshake());
        // From here on reads go through the TLS session, so the next bytes heard are the decrypted
        // upgrade request and not handshake records.
        conn = std::move(*session);
      }
      std::uint8_t buf[512];
      if (conn->Read(buf)) heard();
      // Keeps the connection open until the server is destroyed. Closing it would end the client's
      // dial with an end of stream and hide whether the cancellation did.
      held_ = std::move(conn);
    });
  }
  ~StallingServer() { EXPECT_FALSE(listener_->Close()); }

  std::uint16_t Port() const { return listener_->Addr().Port(); }

 private:
  std::unique_ptr<TCPListener> listener_;
  std::unique_ptr<StreamConn> held_;
  std::jthread thread_;
};

// Shares one set of test certificates between the tests of the suite, created before the first and
// deleted after the last, and gives them one way to dial ws or wss with a context.
class WSDialContext : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto made = testpeers::TestCertificates::Make({std::string(testpeers::wssTestName)});
    ASSERT_TRUE(made) << made.error().Message();
    certs_ = new testpeers::TestCertificates(std::move(*made));
  }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }

  static base::Result<std::unique_ptr<WSConn>> Dial(const base::Context& ctx, bool secure, std::uint16_t port) {
    // The wss dial goes by name, since an IP address is refused as host, and the lookup function
    // passed here stands in for DNS.
    if (secure) return DialWSSContext(ctx, fmt::format("{}:{}", testpeers::wssTestName, port), testpeers::LookupWSSTestName);
    return DialWSContext(ctx, fmt::format("127.0.0.1:{}", port), "/");
  }

  static testpeers::TestCertificates* certs_;
};

testpeers::TestCertificates* WSDialContext::certs_ = nullptr;

TEST_F(WSDialContext, CancellingEndsTheDialWhereverItWaits) {
  struct Case {
    const char* name;
    bool secure;
    bool tlsServer;  // the server completes the TLS handshake, then stalls
    const char* text;
  };
  const Case cases[] = {
      {"ws, waiting for the upgrade answer", false, false, "tamrel/transport: WebSocket upgrade: context canceled"},
      {"wss, waiting in the TLS handshake", true, false, "tls: handshake: context canceled"},
      {"wss, waiting for the upgrade answer", true, true, "tamrel/transport: WebSocket upgrade: context canceled"},
  };
  // The test authority must be trusted while the dials run; otherwise the last case would fail on
  // the certificate before it gets to the upgrade.
  testpeers::TrustedCA trust(certs_->CAFile());
  auto tls = testpeers::TLSServerContext::Make({certs_->CertFile(), certs_->KeyFile()});
  ASSERT_TRUE(tls) << tls.error().Message();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A dial that ignored the cancellation would end here instead.
    auto [backstop, release] = base::Context::WithTimeout(base::Context::Background(), 5s);
    auto [ctx, cancel] = base::Context::WithCancel(backstop);
    // The cancel function is the heard callback, so the dial is cancelled exactly when its first
    // bytes arrive. In the third case that is after the TLS handshake, when the upgrade request
    // has been sent, which is why its message names the upgrade and the second one names the
    // handshake.
    StallingServer server(cancel, c.tlsServer ? *tls : nullptr);
    const auto start = std::chrono::steady_clock::now();
    auto conn = Dial(ctx, c.secure, server.Port());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    ASSERT_FALSE(conn);
    // Tells the cancellation from the five second backstop, which would end the dial with a
    // deadline error.
    EXPECT_TRUE(base::Is(conn.error(), base::ErrCanceled)) << conn.error().Message();
    EXPECT_EQ(conn.error().Message(), c.text);
    release();
  }
}

TEST_F(WSDialContext, AContextAlreadyDoneFailsBeforeConnecting) {
  struct Case {
    const char* name;
    bool secure;
    bool expired;                 // by its deadline rather than cancelled
    // The two schemes report a passed deadline differently: ws fails at the connect step with the
    // I/O time-out, wss already at the name lookup with the context's own error.
    const base::Error* sentinel;  // what the failure is testable as
    std::string text;             // "PORT" stands for the listener's port
  };
  const Case cases[] = {
      {"ws, cancelled", false, false, &base::ErrCanceled, "dial tcp 127.0.0.1:PORT: context canceled"},
      {"ws, deadline passed", false, true, &ErrIOTimeout, "dial tcp 127.0.0.1:PORT: i/o timeout"},
      {"wss, cancelled", true, false, &base::ErrCanceled, "dial tcp: lookup wss.tamrel.test: context canceled"},
      {"wss, deadline passed", true, true, &base::ErrDeadlineExceeded,
       "dial tcp: lookup wss.tamrel.test: context deadline exceeded"},
  };
  auto listener = ListenTCP(kLoopback).value();
  const std::string port = std::to_string(listener->Addr().Port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A negative timeout puts the deadline in the past, so this context is done from the start.
    auto [ctx, cancel] = c.expired ? base::Context::WithTimeout(base::Context::Background(), -1s)
                                   : base::Context::WithCancel(base::Context::Background());
    // Cancels the plain context. An expired one keeps its first cause, so its cases still expect
    // the deadline error.
    cancel();
    auto conn = Dial(ctx, c.secure, listener->Addr().Port());
    ASSERT_FALSE(conn);
    std::string text = c.text;
    if (auto at = text.find("PORT"); at != std::string::npos) text.replace(at, 4, port);
    EXPECT_EQ(conn.error().Message(), text);
    EXPECT_TRUE(base::Is(conn.error(), *c.sentinel));
  }
  // With a deadline of now, Accept returns instead of waiting for a connection that should not
  // come.
  ASSERT_FALSE(listener->SetDeadline(std::chrono::steady_clock::now()));
  auto accepted = listener->Accept();
  ASSERT_FALSE(accepted) << "no dial may reach the listener";
  EXPECT_TRUE(IsTimeout(accepted.error())) << accepted.error().Message();
}

TEST(WSSHost, Validation) {
  struct Case {
    std::string host;
    const base::Error* error;
  };
  // Each label stays within 63 characters, so the total, 63 + 1 + 63 + 1 + 63 + 1 + 62 = 254, is
  // the one flaw of this name.
  const std::string long_name = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                                std::string(62, 'd');  // 254 characters
  // Two kinds of refusal: IP addresses, a single label and an overlong name count as not being a
  // DNS domain, while a dotted name with a bad label is an invalid one. A trailing dot leaves an
  // empty last label and is refused as well.
  const Case cases[] = {
      {"tunnel.example.com", nullptr},
      {"a-1.b2.example", nullptr},
      {std::string(63, 'x') + ".example", nullptr},
      {"192.0.2.7", &ErrWSSRequiresDomain},
      {"::ffff:192.0.2.7", &ErrWSSRequiresDomain},
      {"localhost", &ErrWSSRequiresDomain},
      {long_name, &ErrWSSRequiresDomain},
      {std::string(64, 'x') + ".example", &ErrWSSInvalidDomain},
      {"-edge.example.com", &ErrWSSInvalidDomain},
      {"edge-.example.com", &ErrWSSInvalidDomain},
      {"under_score.example.com", &ErrWSSInvalidDomain},
      {"example.com.", &ErrWSSInvalidDomain},
      {"a..example", &ErrWSSInvalidDomain},
  };
  for (const auto& c : cases) {
    base::Error err = ValidateWSSHost(c.host);
    if (c.error == nullptr) {
      EXPECT_FALSE(err) << c.host << ": " << err.Message();
    } else {
      EXPECT_TRUE(err == *c.error) << c.host << ": " << err.Message();
    }
  }
  EXPECT_EQ(ErrWSSRequiresDomain.Message(), "wss requires a DNS domain");
  EXPECT_EQ(ErrWSSInvalidDomain.Message(), "invalid wss domain");
}

TEST(WSSDial, HostChecksComeBeforeAnyConnection) {
  // Equality with the sentinel shows that the host error is returned as it is, without a dial or
  // lookup prefix around it.
  EXPECT_TRUE(DialWSSWithOptions("127.0.0.1:443", 1s).error() == ErrWSSRequiresDomain);
  EXPECT_TRUE(DialWSSWithOptions("bad_name.example:443", 1s).error() == ErrWSSInvalidDomain);
  EXPECT_NE(DialWSSWithOptions("no-port.example", 1s).error().Message().find("missing port"), std::string::npos);
}

}  // namespace
}  // namespace tamrel::transport
