#include "transport/tls/browser_tls.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <string>

#include <brotli/decode.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pool.h>
#include <openssl/ssl.h>

#include "base/netip.h"
#include "transport/tls/browser_fingerprint.h"
#include "transport/tls/buffered_tls_stream.h"

namespace tamrel::transport {
namespace {

// The most handed to the engine in one call; its lengths are ints.
constexpr std::size_t browserMaxEngineCall = INT_MAX;

// This library names its reasons in capitals ("UNSUPPORTED_PROTOCOL"); the
// OpenSSL stream's texts are the same words in lower case.
std::string reasonWords(const char* reason) {
  std::string words(reason);
  for (char& c : words) c = c == '_' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return words;
}

// The failure the engine reports on this thread, as "<prefix><reason>",
// clearing its error queue.
base::Error engineError(std::string_view prefix, std::string_view fallback) {
  std::uint32_t code = ERR_get_error();
  ERR_clear_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  return base::Errorf("{}{}", prefix, reason != nullptr ? reasonWords(reason) : std::string(fallback));
}

TLSStep stepResult(SSL* ssl, int rc, std::string_view prefix, std::string_view fallback) {
  if (rc > 0) return TLSStep::Done(static_cast<std::size_t>(rc));
  switch (SSL_get_error(ssl, rc)) {
    case SSL_ERROR_WANT_READ: return TLSStep::Of(TLSStep::Outcome::wantRead);
    case SSL_ERROR_WANT_WRITE: return TLSStep::Of(TLSStep::Outcome::wantWrite);
    case SSL_ERROR_ZERO_RETURN: return TLSStep::Of(TLSStep::Outcome::closed);
    default: return TLSStep::Failed(engineError(prefix, fallback));
  }
}

// The tunnel's own handshake authenticates the server; the certificate is
// taken as it comes.
ssl_verify_result_t acceptAnyCertificate(SSL*, std::uint8_t*) { return ssl_verify_ok; }

// The engine has already refused a claimed length above its certificate
// limit; the output buffer is exactly that length, so no input, however
// crafted, decodes past it.
int decompressBrotli(SSL*, CRYPTO_BUFFER** out, std::size_t uncompressedLen, const std::uint8_t* in,
                     std::size_t inLen) {
  std::uint8_t* data = nullptr;
  bssl::UniquePtr<CRYPTO_BUFFER> buffer(CRYPTO_BUFFER_alloc(&data, uncompressedLen));
  if (!buffer) return 0;
  std::size_t decodedLen = uncompressedLen;
  if (BrotliDecoderDecompress(inLen, in, &decodedLen, data) != BROTLI_DECODER_RESULT_SUCCESS ||
      decodedLen != uncompressedLen) {
    return 0;
  }
  *out = buffer.release();
  return 1;
}

base::Result<bssl::UniquePtr<SSL_CTX>> newBrowserContext() {
  bssl::UniquePtr<SSL_CTX> ctx(SSL_CTX_new(TLS_with_buffers_method()));
  if (!ctx) return base::Fail(engineError("tls: ", "cannot make a client context"));
  SSL_CTX_set_custom_verify(ctx.get(), SSL_VERIFY_PEER, acceptAnyCertificate);
  SSL_CTX_set_grease_enabled(ctx.get(), browserGREASE);
  SSL_CTX_set_permute_extensions(ctx.get(), browserPermuteExtensions);
  if (browserOCSPStapling) SSL_CTX_enable_ocsp_stapling(ctx.get());
  if (browserSignedCertTimestamps) SSL_CTX_enable_signed_cert_timestamps(ctx.get());
  if (SSL_CTX_set_min_proto_version(ctx.get(), browserMinVersion) != 1 ||
      SSL_CTX_set_max_proto_version(ctx.get(), browserMaxVersion) != 1 ||
      SSL_CTX_set_strict_cipher_list(ctx.get(), browserCipherList) != 1 ||
      SSL_CTX_set1_group_ids(ctx.get(), browserGroups.data(), browserGroups.size()) != 1 ||
      SSL_CTX_set_verify_algorithm_prefs(ctx.get(), browserVerifyAlgorithms.data(),
                                         browserVerifyAlgorithms.size()) != 1 ||
      SSL_CTX_add_cert_compression_alg(ctx.get(), browserCertCompressionBrotli, nullptr, decompressBrotli) != 1) {
    return base::Fail(engineError("tls: ", "cannot set the client hello"));
  }
  return ctx;
}

base::Error setServerName(SSL* ssl, std::string_view serverName) {
  if (serverName.empty() || base::ParseAddr(serverName).has_value()) return {};
  std::string name(serverName);
  if (SSL_set_tlsext_host_name(ssl, name.c_str()) != 1) return engineError("tls: ", "cannot set server name");
  return {};
}

base::Error setALPN(SSL* ssl) {
  std::string wire(1, static_cast<char>(browserALPN.size()));
  wire.append(browserALPN);
  // SSL_set_alpn_protos gives 0 on success.
  if (SSL_set_alpn_protos(ssl, reinterpret_cast<const std::uint8_t*>(wire.data()), wire.size()) != 0) {
    return engineError("tls: ", "cannot set ALPN");
  }
  return {};
}

// The browser's engine under the same stream as the OpenSSL one.
class BrowserTLSConn final : public bufferedTLSStream {
 public:
  BrowserTLSConn(std::unique_ptr<StreamConn> raw, bssl::UniquePtr<SSL> ssl)
      : bufferedTLSStream(std::move(raw)), ssl_(std::move(ssl)) {
    rbio_ = BIO_new(BIO_s_mem());
    wbio_ = BIO_new(BIO_s_mem());
    // An empty input buffer means "wait for more", not end of stream: the
    // end of the stream below is reported by its own Read.
    BIO_set_mem_eof_return(rbio_, -1);
    BIO_set_mem_eof_return(wbio_, -1);
    SSL_set_bio(ssl_.get(), rbio_, wbio_);
    SSL_set_connect_state(ssl_.get());
  }
  ~BrowserTLSConn() override { base::IgnoreError(Close(), "a destructor has no one to report to"); }

 private:
  TLSStep handshakeStep() override {
    ERR_clear_error();
    return stepResult(ssl_.get(), SSL_do_handshake(ssl_.get()), "tls: handshake: ", "handshake failure");
  }

  TLSStep readStep(MutableBytes buffer) override {
    ERR_clear_error();
    const int want = static_cast<int>(std::min(buffer.size(), browserMaxEngineCall));
    return stepResult(ssl_.get(), SSL_read(ssl_.get(), buffer.data(), want), "tls: ", "read failure");
  }

  TLSStep writeStep(ConstBytes data) override {
    ERR_clear_error();
    // The engine takes all of each piece (no partial writes) or fails.
    for (std::size_t done = 0; done < data.size();) {
      const std::size_t n = std::min(data.size() - done, browserMaxEngineCall);
      TLSStep step = stepResult(ssl_.get(), SSL_write(ssl_.get(), data.data() + done, static_cast<int>(n)), "tls: ",
                                "write failure");
      if (step.outcome == TLSStep::Outcome::failed) return step;
      if (step.outcome != TLSStep::Outcome::done) return TLSStep::Failed(engineError("tls: ", "write after close"));
      done += n;
    }
    return TLSStep::Done(data.size());
  }

  std::size_t pendingWireBytes() const override { return BIO_ctrl_pending(wbio_); }
  void takeWireBytes(MutableBytes out) override { BIO_read(wbio_, out.data(), static_cast<int>(out.size())); }
  void feedWireBytes(ConstBytes in) override { BIO_write(rbio_, in.data(), static_cast<int>(in.size())); }

  void startCloseNotify() override {
    ERR_clear_error();
    if (SSL_is_init_finished(ssl_.get()) && (SSL_get_shutdown(ssl_.get()) & SSL_SENT_SHUTDOWN) == 0) {
      SSL_shutdown(ssl_.get());
    }
    ERR_clear_error();
  }

  std::string negotiatedProtocolLocked() const override {
    const std::uint8_t* proto = nullptr;
    unsigned len = 0;
    SSL_get0_alpn_selected(ssl_.get(), &proto, &len);
    return proto != nullptr ? std::string(reinterpret_cast<const char*>(proto), len) : std::string();
  }

  bssl::UniquePtr<SSL> ssl_;
  // Owned by ssl_.
  BIO* rbio_;
  BIO* wbio_;
};

}  // namespace

base::Result<std::unique_ptr<TLSStream>> NewBrowserTLSClient(std::unique_ptr<StreamConn> raw,
                                                             std::string_view serverName) {
  auto ctx = newBrowserContext();
  if (!ctx) return base::Fail(ctx.error());
  bssl::UniquePtr<SSL> ssl(SSL_new(ctx->get()));
  if (!ssl) return base::Fail(engineError("tls: ", "cannot make a client"));
  SSL_set_enable_ech_grease(ssl.get(), browserECHGREASE);
  if (base::Error err = setServerName(ssl.get(), serverName)) return base::Fail(err);
  if (base::Error err = setALPN(ssl.get())) return base::Fail(err);
  return std::unique_ptr<TLSStream>(std::make_unique<BrowserTLSConn>(std::move(raw), std::move(ssl)));
}

}  // namespace tamrel::transport
