// Goodput of the TLS carrier's browser client on loopback, per cipher suite
// and per direction, as a ratio against the OpenSSL verifying client talking
// to the same server in the same run. The server offers one TLS 1.3 suite at
// a time, so both clients are held to it; each client keeps one connection
// for the whole benchmark, so what is measured is the record layer, not the
// handshake.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "testpeers/goodput_bench.h"
#include "testpeers/stream_certs.h"
#include "transport/conn/tcp.h"
#include "transport/tls/browser_tls.h"
#include "transport/tls/tls_client.h"
#include "transport/tls/tls_conn.h"

namespace tamrel::transport::bench {
namespace {

constexpr std::string_view kServerName = "tunnel.test";
// Enough bytes per leg that a run takes a good fraction of a second.
constexpr std::size_t kVolume = 64 << 20;

// Who writes: the client (upload) or the server (download).
enum class Direction { clientToServer, serverToClient };

using ClientFactory =
    base::Result<std::unique_ptr<TLSStream>> (*)(std::unique_ptr<StreamConn>, std::string_view serverName);

struct CtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};

// A handshake that a failing peer cannot hold up beyond the dial timeout.
base::Error HandshakeWithin(TLSStream& stream) {
  if (base::Error err = stream.SetDeadline(Clock::now() + testpeers::carrierDialTimeout)) return err;
  if (base::Error err = stream.Handshake()) return err;
  return stream.SetDeadline(kNoDeadline);
}

// A loopback server that speaks TLS 1.3 with only the suite given.
class SuiteServer {
 public:
  static base::Result<SuiteServer> Start(const testpeers::TestCertificates& certs, const char* suite) {
    std::unique_ptr<SSL_CTX, CtxFree> ctx(SSL_CTX_new(TLS_server_method()));
    if (!ctx) return base::Fail(TLSError(nullptr, "cannot make a server context"));
    if (SSL_CTX_use_certificate_chain_file(ctx.get(), certs.CertFile().c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx.get(), certs.KeyFile().c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_set_min_proto_version(ctx.get(), TLS1_3_VERSION) != 1 ||
        SSL_CTX_set_ciphersuites(ctx.get(), suite) != 1) {
      return base::Fail(TLSError(nullptr, "cannot set up the server"));
    }
    auto listener = ListenTCP(base::AddrPort(base::Addr::V4(127, 0, 0, 1), 0));
    if (!listener) return base::Fail(listener.error());
    return SuiteServer(std::move(ctx), std::move(*listener), suite);
  }

  // A client made by factory, connected and through its handshake, and the
  // server's end of it; fails when the suite agreed is not the one asked.
  base::Result<StreamPair> Pair(ClientFactory factory) const {
    base::Result<std::unique_ptr<TLSConn>> server = base::Fail(ErrClosed);
    SSL* serverSSL = nullptr;
    std::jthread accept([&] { server = acceptOne(serverSSL); });
    auto tcp = DialTCPWithOptions(listener_->Addr().String(), testpeers::carrierDialTimeout);
    if (!tcp) return base::Fail(tcp.error());
    auto client = factory(std::move(*tcp), kServerName);
    if (!client) return base::Fail(client.error());
    base::Error clientErr = HandshakeWithin(**client);
    accept.join();
    if (clientErr) return base::Fail(clientErr);
    if (!server) return base::Fail(server.error());
    // Read before any data moves, while nothing else touches the session.
    const std::string agreed = SSL_CIPHER_standard_name(SSL_get_current_cipher(serverSSL));
    if (agreed != suite_) return base::Fail(base::Errorf("agreed on {}, not {}", agreed, suite_));
    return StreamPair{std::move(*client), std::move(*server)};
  }

 private:
  SuiteServer(std::unique_ptr<SSL_CTX, CtxFree> ctx, std::unique_ptr<TCPListener> listener, std::string suite)
      : ctx_(std::move(ctx)), listener_(std::move(listener)), suite_(std::move(suite)) {}

  base::Result<std::unique_ptr<TLSConn>> acceptOne(SSL*& ssl) const {
    if (base::Error err = listener_->SetDeadline(Clock::now() + testpeers::carrierDialTimeout)) return base::Fail(err);
    auto raw = listener_->Accept();
    if (!raw) return base::Fail(raw.error());
    ssl = SSL_new(ctx_.get());
    if (ssl == nullptr) return base::Fail(TLSError(nullptr, "cannot make a server session"));
    SSL_set_accept_state(ssl);
    auto conn = std::make_unique<TLSConn>(std::move(*raw), ssl);
    if (base::Error err = HandshakeWithin(*conn)) return base::Fail(err);
    return conn;
  }

  std::unique_ptr<SSL_CTX, CtxFree> ctx_;
  std::unique_ptr<TCPListener> listener_;
  std::string suite_;
};

void BM_BrowserTLSVsOpenSSL(benchmark::State& state, const char* suite, Direction direction) {
  auto certs = testpeers::TestCertificates::Make({std::string(kServerName)});
  if (!certs) {
    state.SkipWithError(certs.error().Message().c_str());
    return;
  }
  auto server = SuiteServer::Start(*certs, suite);
  if (!server) {
    state.SkipWithError(server.error().Message().c_str());
    return;
  }
  auto browser = server->Pair(NewBrowserTLSClient);
  base::Result<StreamPair> openssl = base::Fail(ErrClosed);
  {
    // The reference is the OpenSSL client of secure WebSocket, which reads
    // the trusted roots when it is made.
    testpeers::TrustedCA trust(certs->CAFile());
    openssl = server->Pair(NewVerifyingTLSClient);
  }
  for (const auto& [name, pair] : {std::pair{"browser", &browser}, std::pair{"openssl", &openssl}}) {
    if (!*pair) {
      state.SkipWithError(fmt::format("{}: {}", name, pair->error().Message()).c_str());
      return;
    }
  }
  auto pushOver = [direction](StreamPair& pair) {
    return [&pair, direction] {
      return direction == Direction::clientToServer ? StreamPushSeconds(*pair.first, *pair.second, kVolume)
                                                    : StreamPushSeconds(*pair.second, *pair.first, kVolume);
    };
  };
  CompareGoodput(state, {"browser", kVolume, pushOver(*browser)}, {{"openssl", kVolume, pushOver(*openssl)}});
}

struct Suite {
  const char* label;
  const char* name;
};
constexpr Suite kSuites[] = {{"AES128GCM", "TLS_AES_128_GCM_SHA256"},
                             {"AES256GCM", "TLS_AES_256_GCM_SHA384"},
                             {"ChaCha20Poly1305", "TLS_CHACHA20_POLY1305_SHA256"}};

}  // namespace
}  // namespace tamrel::transport::bench

int main(int argc, char** argv) {
  using namespace tamrel::transport::bench;
  for (const Suite& suite : kSuites) {
    for (const auto& [word, direction] : {std::pair{"Upload", Direction::clientToServer},
                                          std::pair{"Download", Direction::serverToClient}}) {
      benchmark::RegisterBenchmark(fmt::format("BM_BrowserTLSVsOpenSSL/{}/{}", suite.label, word).c_str(),
                                   BM_BrowserTLSVsOpenSSL, suite.name, direction)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(10)
          ->UseRealTime();
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
