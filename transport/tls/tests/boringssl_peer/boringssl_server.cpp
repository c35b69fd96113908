#include "transport/tls/tests/boringssl_peer/boringssl_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <brotli/encode.h>
#include <openssl/bytestring.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

namespace tamrel::transport::testsupport {
namespace {

// Bounds the wait for the client and each read or write of the session, so
// a test whose client never comes still ends.
constexpr std::chrono::seconds kSessionLimit{10};

std::string lastError(std::string_view step) {
  std::array<char, 256> text{};
  ERR_error_string_n(ERR_get_error(), text.data(), text.size());
  ERR_clear_error();
  return std::string(step) + ": " + text.data();
}

}  // namespace

struct BoringSSLServer::State {
  ~State() {
    if (thread.joinable()) {
      // Wakes a server still waiting for its client.
      shutdown(listener, SHUT_RDWR);
      thread.join();
    }
    if (listener >= 0) close(listener);
    SSL_CTX_free(ctx);
  }

  void Serve();
  void Session(int fd);

  SSL_CTX* ctx = nullptr;
  int listener = -1;
  std::uint16_t port = 0;
  // Set by the compression callback, which runs on the serving thread.
  std::atomic<bool> compressed{false};
  BoringSSLSessionReport report;
  std::jthread thread;
};

namespace {

int compressBrotli(SSL* ssl, CBB* out, const std::uint8_t* in, std::size_t inLen) {
  std::size_t outLen = BrotliEncoderMaxCompressedSize(inLen);
  std::uint8_t* buffer = nullptr;
  if (outLen == 0 || CBB_reserve(out, &buffer, outLen) != 1) return 0;
  if (BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, inLen, in, &outLen,
                            buffer) != BROTLI_TRUE ||
      CBB_did_write(out, outLen) != 1) {
    return 0;
  }
  static_cast<BoringSSLServer::State*>(SSL_get_app_data(ssl))->compressed = true;
  return 1;
}

int selectHTTP11(SSL*, const std::uint8_t** out, std::uint8_t* outLen, const std::uint8_t* in, unsigned inLen, void*) {
  static constexpr std::uint8_t http11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  std::uint8_t* chosen = nullptr;
  if (SSL_select_next_proto(&chosen, outLen, in, inLen, http11, sizeof http11) != OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_NOACK;
  }
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

}  // namespace

void BoringSSLServer::State::Serve() {
  pollfd p{.fd = listener, .events = POLLIN, .revents = 0};
  const int ready = poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kSessionLimit).count()));
  const int fd = ready == 1 ? accept(listener, nullptr, nullptr) : -1;
  if (fd < 0) {
    report.handshakeError = "no client came";
    return;
  }
  timeval limit{.tv_sec = kSessionLimit.count(), .tv_usec = 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  Session(fd);
  close(fd);
}

void BoringSSLServer::State::Session(int fd) {
  bssl::UniquePtr<SSL> ssl(SSL_new(ctx));
  if (!ssl || SSL_set_fd(ssl.get(), fd) != 1) {
    report.handshakeError = lastError("cannot make a session");
    return;
  }
  SSL_set_app_data(ssl.get(), this);
  if (SSL_accept(ssl.get()) != 1) {
    report.handshakeError = lastError("handshake");
    return;
  }
  report.group = SSL_get_group_id(ssl.get());
  if (const char* name = SSL_get_group_name(report.group)) report.groupName = name;
  const std::uint8_t* alpn = nullptr;
  unsigned alpnLen = 0;
  SSL_get0_alpn_selected(ssl.get(), &alpn, &alpnLen);
  report.alpn.assign(reinterpret_cast<const char*>(alpn), alpnLen);
  report.certificateCompressed = compressed;

  std::array<std::uint8_t, 16384> buffer;
  for (;;) {
    const int n = SSL_read(ssl.get(), buffer.data(), static_cast<int>(buffer.size()));
    if (n <= 0 || SSL_write(ssl.get(), buffer.data(), n) != n) break;
    report.bytesEchoed += static_cast<std::uint64_t>(n);
  }
  // The client closes first; its close_notify is answered with ours.
  SSL_shutdown(ssl.get());
}

base::Result<std::unique_ptr<BoringSSLServer>> BoringSSLServer::Start(const BoringSSLServerOptions& options) {
  auto state = std::make_unique<State>();
  state->ctx = SSL_CTX_new(TLS_method());
  if (state->ctx == nullptr) return base::Fail(base::NewError(lastError("cannot make a server context")));
  // Only the hybrid: a session that succeeds has used it.
  const std::uint16_t groups[] = {SSL_GROUP_X25519_MLKEM768};
  if (SSL_CTX_set_min_proto_version(state->ctx, TLS1_3_VERSION) != 1 ||
      SSL_CTX_set1_group_ids(state->ctx, groups, std::size(groups)) != 1 ||
      SSL_CTX_use_certificate_chain_file(state->ctx, options.certFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(state->ctx, options.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    return base::Fail(base::NewError(lastError("cannot set up the server")));
  }
  SSL_CTX_set_alpn_select_cb(state->ctx, selectHTTP11, nullptr);
  if (options.brotliCertificate &&
      SSL_CTX_add_cert_compression_alg(state->ctx, TLSEXT_cert_compression_brotli, compressBrotli, nullptr) != 1) {
    return base::Fail(base::NewError(lastError("cannot offer certificate compression")));
  }

  state->listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t addrLen = sizeof addr;
  if (state->listener < 0 || bind(state->listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(state->listener, 1) != 0 ||
      getsockname(state->listener, reinterpret_cast<sockaddr*>(&addr), &addrLen) != 0) {
    return base::Fail(base::Errorf("cannot listen on loopback: errno {}", errno));
  }
  state->port = ntohs(addr.sin_port);
  State* serving = state.get();
  state->thread = std::jthread([serving] { serving->Serve(); });
  return std::unique_ptr<BoringSSLServer>(new BoringSSLServer(std::move(state)));
}

BoringSSLServer::BoringSSLServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

BoringSSLServer::~BoringSSLServer() = default;

std::string BoringSSLServer::Address() const { return "127.0.0.1:" + std::to_string(state_->port); }

BoringSSLSessionReport BoringSSLServer::Finish() {
  if (state_->thread.joinable()) state_->thread.join();
  return state_->report;
}

}  // namespace tamrel::transport::testsupport
