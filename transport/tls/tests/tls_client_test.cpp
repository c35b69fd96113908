// The TLS clients against a TLS server on loopback: what the verifying client
// accepts and refuses, the browser client's session with that server, old
// protocols refused, deadlines, close_notify, and traffic both ways at once.
// The browser client's hello itself is checked in browser_hello_test.cpp.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include <openssl/ssl.h>

#include "base/context.h"
#include "testpeers/stream_certs.h"
#include "testpeers/stream_tls.h"
#include "transport/conn/errors.h"
#include "transport/conn/tcp.h"
#include "transport/tls/tls_client.h"

namespace tamrel::transport {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

base::SteadyTime in(std::chrono::nanoseconds d) { return std::chrono::steady_clock::now() + d; }

using ClientFactory = std::function<base::Result<std::unique_ptr<TLSStream>>(std::unique_ptr<StreamConn>, std::string_view)>;
// A server that accepts one connection, reads the first bytes the client
// sends (its hello), tells heard and then never answers.
class SilentServer {
 public:
  explicit SilentServer(std::function<void()> heard) {
    listener_ = ListenTCP(*base::ParseAddrPort("127.0.0.1:0")).value();
    thread_ = std::jthread([this, heard = std::move(heard)] {
      auto conn = listener_->Accept();
      if (!conn) return;
      std::uint8_t buf[512];
      EXPECT_FALSE((*conn)->SetReadDeadline(in(5s)));
      if ((*conn)->Read(buf)) heard();
      held_ = std::move(*conn);
    });
  }
  ~SilentServer() { EXPECT_FALSE(listener_->Close()); }

  std::string Address() const { return listener_->Addr().String(); }

 private:
  std::unique_ptr<TCPListener> listener_;
  std::unique_ptr<TCPConn> held_;
  std::jthread thread_;
};

class TLSClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto made = testpeers::TestCertificates::Make({"tunnel.test", "127.0.0.1"});
    ASSERT_TRUE(made) << made.error().Message();
    certs_ = new testpeers::TestCertificates(std::move(*made));
    emptyDir_ = std::filesystem::path(certs_->CAFile()).parent_path() / "empty";
    std::filesystem::create_directory(emptyDir_);
  }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }
  void SetUp() override { TrustTestCA(); }
  void TearDown() override {
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("SSL_CERT_DIR");
  }
  static void TrustTestCA() {
    ::setenv("SSL_CERT_FILE", certs_->CAFile().c_str(), 1);
    ::setenv("SSL_CERT_DIR", emptyDir_.c_str(), 1);
  }

  struct Session {
    std::unique_ptr<TLSStream> client;
    base::Error clientErr;
    std::unique_ptr<TLSConn> server;
    base::Error serverErr;
  };

  // One client handshake against one server session on a fresh listener.
  static Session Connect(const ClientFactory& factory, std::string_view name,
                         testpeers::TLSServerOptions server = {}) {
    if (server.certFile.empty()) {
      server.certFile = certs_->CertFile();
      server.keyFile = certs_->KeyFile();
    }
    Session s;
    auto ctx = testpeers::TLSServerContext::Make(server);
    EXPECT_TRUE(ctx) << ctx.error().Message();
    auto listener = ListenTCP(*base::ParseAddrPort("127.0.0.1:0"));
    EXPECT_TRUE(listener);
    std::jthread serve([&] {
      // Accept below reports a listener closed early, when no client could be made.
      base::IgnoreError((*listener)->SetDeadline(in(3s)), "fails only once the listener is closed");
      auto raw = (*listener)->Accept();
      if (!raw) {
        s.serverErr = raw.error();
        return;
      }
      auto conn = (*ctx)->Wrap(std::move(*raw));
      EXPECT_FALSE(conn.value()->SetDeadline(in(3s)));
      s.serverErr = conn.value()->Handshake();
      EXPECT_FALSE(conn.value()->SetDeadline(kNoDeadline));
      s.server = std::move(*conn);
    });
    auto raw = DialTCPWithOptions((*listener)->Addr().String(), 3s);
    EXPECT_TRUE(raw);
    auto client = factory(std::move(*raw), name);
    if (!client) {
      s.clientErr = client.error();
      EXPECT_FALSE((*listener)->Close());
      return s;
    }
    EXPECT_FALSE((*client)->SetDeadline(in(3s)));
    s.clientErr = (*client)->Handshake();
    EXPECT_FALSE((*client)->SetDeadline(kNoDeadline));
    s.client = std::move(*client);
    serve.join();
    return s;
  }

  static void ExpectEcho(StreamConn& from, StreamConn& to) {
    Bytes hello = {'h', 'e', 'l', 'l', 'o'};
    ASSERT_TRUE(from.Write(hello));
    Bytes got(hello.size());
    ASSERT_FALSE(to.SetReadDeadline(in(2s)));
    ASSERT_FALSE(ReadFull(to, got));
    EXPECT_EQ(got, hello);
  }

  static testpeers::TestCertificates* certs_;
  static std::filesystem::path emptyDir_;
};

testpeers::TestCertificates* TLSClientTest::certs_ = nullptr;
std::filesystem::path TLSClientTest::emptyDir_;

TEST_F(TLSClientTest, VerifyingClientChecksChainAndName) {
  struct Case {
    const char* name;
    std::string serverName;
    bool selfSigned = false;
    bool trustNothing = false;
    const char* failure = nullptr;  // a piece of the client's error text
  };
  const std::vector<Case> cases = {
      {"name in the certificate", "tunnel.test"},
      {"IP literal in the certificate", "127.0.0.1"},
      {"another name", "other.test", false, false, "failed to verify certificate"},
      {"signed by nobody trusted", "tunnel.test", true, false, "failed to verify certificate"},
      {"no trusted roots at all", "tunnel.test", false, true, "failed to verify certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.trustNothing) {
      ::setenv("SSL_CERT_FILE", "/nonexistent/ca.pem", 1);
      ::setenv("SSL_CERT_DIR", "/nonexistent", 1);
    } else {
      TrustTestCA();
    }
    testpeers::TLSServerOptions server;
    if (c.selfSigned) server = {certs_->SelfSignedCertFile(), certs_->SelfSignedKeyFile()};
    Session s = Connect(NewVerifyingTLSClient, c.serverName, server);
    if (c.failure == nullptr) {
      ASSERT_FALSE(s.clientErr) << s.clientErr.Message();
      ASSERT_FALSE(s.serverErr) << s.serverErr.Message();
      EXPECT_EQ(s.client->NegotiatedProtocol(), "http/1.1");
      ExpectEcho(*s.client, *s.server);
      ExpectEcho(*s.server, *s.client);
    } else {
      ASSERT_TRUE(s.clientErr);
      EXPECT_NE(s.clientErr.Message().find(c.failure), std::string::npos) << s.clientErr.Message();
      EXPECT_TRUE(s.serverErr);  // the server saw the client's alert, not a session
    }
  }
}

TEST_F(TLSClientTest, BothClientsRefuseOldProtocols) {
  struct Case {
    const char* name;
    ClientFactory factory;
    const char* failure;
  };
  const Case cases[] = {
      {"verifying", NewVerifyingTLSClient, "tls: tlsv1 alert protocol version"},
      {"browser", NewBrowserLikeTLSClient, "tls: handshake: tlsv1 alert protocol version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session old = Connect(c.factory, "tunnel.test", {certs_->CertFile(), certs_->KeyFile(), TLS1_1_VERSION});
    EXPECT_EQ(old.clientErr.Message(), c.failure);
    EXPECT_TRUE(old.serverErr);
  }
}

TEST_F(TLSClientTest, VerifyingClientNeedsAName) {
  Session unnamed = Connect(NewVerifyingTLSClient, "");
  EXPECT_TRUE(unnamed.clientErr);
  EXPECT_EQ(unnamed.client, nullptr);
}

TEST_F(TLSClientTest, BrowserClientDoesNotCheckTheCertificate) {
  ::setenv("SSL_CERT_FILE", "/nonexistent/ca.pem", 1);
  ::setenv("SSL_CERT_DIR", "/nonexistent", 1);
  Session s = Connect(NewBrowserLikeTLSClient, "other.test",
                      {certs_->SelfSignedCertFile(), certs_->SelfSignedKeyFile()});
  ASSERT_FALSE(s.clientErr) << s.clientErr.Message();
  ASSERT_FALSE(s.serverErr) << s.serverErr.Message();
  EXPECT_EQ(s.client->NegotiatedProtocol(), "http/1.1");
  ExpectEcho(*s.client, *s.server);
  ExpectEcho(*s.server, *s.client);
}

TEST_F(TLSClientTest, HandshakeEndsAtTheStreamDeadline) {
  auto listener = ListenTCP(*base::ParseAddrPort("127.0.0.1:0"));
  ASSERT_TRUE(listener);
  auto raw = DialTCPWithOptions((*listener)->Addr().String(), 3s);
  ASSERT_TRUE(raw);
  for (const ClientFactory& factory : {ClientFactory(NewVerifyingTLSClient), ClientFactory(NewBrowserLikeTLSClient)}) {
    auto again = DialTCPWithOptions((*listener)->Addr().String(), 3s);
    ASSERT_TRUE(again);
    auto client = factory(std::move(*again), "tunnel.test");
    ASSERT_TRUE(client);
    ASSERT_FALSE((*client)->SetDeadline(in(100ms)));
    auto start = std::chrono::steady_clock::now();
    base::Error err = (*client)->Handshake();
    EXPECT_TRUE(IsTimeout(err)) << err.Message();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  }
}

TEST_F(TLSClientTest, HandshakeUnderAContextEndsWhenTheContextDoes) {
  struct Case {
    const char* name;
    bool cancelWhenHeard;  // else the context is done before the handshake begins
    bool expired;          // by its deadline rather than cancelled
  };
  const Case cases[] = {
      {"cancelled while waiting for the server", true, false},
      {"cancelled before", false, false},
      {"deadline passed before", false, true},
  };
  for (const ClientFactory& factory : {ClientFactory(NewVerifyingTLSClient), ClientFactory(NewBrowserLikeTLSClient)}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      auto [ctx, cancel] = c.expired ? base::Context::WithTimeout(base::Context::Background(), -1s)
                                     : base::Context::WithCancel(base::Context::Background());
      if (!c.cancelWhenHeard) cancel();
      SilentServer server(cancel);
      auto raw = DialTCPWithOptions(server.Address(), 3s);
      ASSERT_TRUE(raw) << raw.error().Message();
      auto client = factory(std::move(*raw), "tunnel.test");
      ASSERT_TRUE(client) << client.error().Message();
      // A handshake that ignored the context would end here instead.
      ASSERT_FALSE((*client)->SetDeadline(in(5s)));

      const auto start = std::chrono::steady_clock::now();
      base::Error err = (*client)->HandshakeContext(ctx);
      EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
      if (c.expired) {
        EXPECT_TRUE(IsTimeout(err)) << "the stream's own time-out: " << err.Message();
      } else {
        EXPECT_TRUE(base::Is(err, base::ErrCanceled)) << err.Message();
        EXPECT_EQ(err.Message(), "tls: handshake: context canceled");
      }
    }
  }
}

TEST_F(TLSClientTest, CloseSendsCloseNotifyAndBothWaysRunAtOnce) {
  Session s = Connect(NewVerifyingTLSClient, "tunnel.test");
  ASSERT_FALSE(s.clientErr) << s.clientErr.Message();
  ASSERT_FALSE(s.serverErr) << s.serverErr.Message();

  // Both ends write 4 MB while reading what the other writes: more than the
  // socket buffers hold, so each side's reads must make progress while its
  // own write is blocked.
  constexpr std::size_t total = 4 << 20;
  auto pump = [&](StreamConn& conn) {
    std::jthread writer([&] {
      Bytes chunk(16384, 0x61);
      for (std::size_t sent = 0; sent < total; sent += chunk.size()) {
        if (!conn.Write(chunk)) return;
      }
    });
    Bytes buf(65536);
    std::size_t got = 0;
    EXPECT_FALSE(conn.SetReadDeadline(in(10s)));
    while (got < total) {
      auto n = conn.Read(buf);
      if (!n) break;
      got += *n;
    }
    return got;
  };
  auto serverGot = std::async(std::launch::async, [&] { return pump(*s.server); });
  std::size_t clientGot = pump(*s.client);
  EXPECT_EQ(clientGot, total);
  EXPECT_EQ(serverGot.get(), total);

  EXPECT_FALSE(s.client->Close());
  Bytes buf(100);
  ASSERT_FALSE(s.server->SetReadDeadline(in(2s)));
  auto end = s.server->Read(buf);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error(), ErrEOF) << end.error().Message();
}

}  // namespace
}  // namespace tamrel::transport
