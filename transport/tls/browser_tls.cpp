#include "transport/tls/browser_tls.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <brotli/decode.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pool.h>
#include <openssl/ssl.h>

#include "base/netip.h"
#include "transport/conn/errors.h"
#include "transport/tls/browser_fingerprint.h"

namespace tamrel::transport {
namespace {

// Bytes taken from the stream below per read: a few full TLS records.
constexpr std::size_t browserReadChunk = 65536;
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

// What one call into the TLS engine came to.
struct EngineStep {
  int rc = 0;
  int code = SSL_ERROR_NONE;
  base::Error err;  // set for a failure that is neither a want-read nor a clean end
};

EngineStep stepResult(SSL* ssl, int rc, std::string_view prefix, std::string_view fallback) {
  EngineStep step{rc, SSL_ERROR_NONE, {}};
  if (rc > 0) return step;
  step.code = SSL_get_error(ssl, rc);
  if (step.code != SSL_ERROR_WANT_READ && step.code != SSL_ERROR_WANT_WRITE && step.code != SSL_ERROR_ZERO_RETURN) {
    step.err = engineError(prefix, fallback);
  }
  return step;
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

// The engine works on memory buffers and the stream below does all the
// waiting, so its deadlines and Close bound every step, as in the OpenSSL
// stream: the same locks, the same hand-over of records a read makes.
class BrowserTLSConn final : public TLSStream {
 public:
  BrowserTLSConn(std::unique_ptr<StreamConn> raw, bssl::UniquePtr<SSL> ssl)
      : raw_(std::move(raw)), ssl_(std::move(ssl)), inBuf_(browserReadChunk) {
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
  BrowserTLSConn(const BrowserTLSConn&) = delete;
  BrowserTLSConn& operator=(const BrowserTLSConn&) = delete;

  base::Error Handshake() override;
  std::string NegotiatedProtocol() const override;
  base::Result<std::size_t> Read(MutableBytes buffer) override;
  base::Result<std::size_t> Write(ConstBytes data) override;
  base::Error SetReadDeadline(base::SteadyTime deadline) override { return raw_->SetReadDeadline(deadline); }
  base::Error SetWriteDeadline(base::SteadyTime deadline) override { return raw_->SetWriteDeadline(deadline); }
  base::Error Close() override;
  base::AddrPort LocalAddr() const override { return raw_->LocalAddr(); }
  base::AddrPort RemoteAddr() const override { return raw_->RemoteAddr(); }

 private:
  // Feeds one read of the stream below into the engine; caller holds readMu_.
  base::Error feedLocked();
  // Writes the records the engine has produced; caller holds writeMu_.
  base::Error flushLocked();
  base::Error flushPending();
  // A read never waits behind a write that a peer which is not reading holds
  // up: the holder of writeMu_ sends what a read made once its own write is
  // done.
  base::Error flushOwed();

  std::unique_ptr<StreamConn> raw_;
  // ssl_, rbio_ and wbio_ (owned by ssl_) are used under engineMu_, never
  // across I/O.
  mutable std::mutex engineMu_;
  bssl::UniquePtr<SSL> ssl_;
  BIO* rbio_;
  BIO* wbio_;
  // Held across a write below so that records leave in the order made.
  std::mutex writeMu_;
  std::atomic<bool> flushOwed_{false};
  std::vector<std::uint8_t> outBuf_;
  // One reader at a time.
  std::mutex readMu_;
  std::vector<std::uint8_t> inBuf_;
};

base::Error BrowserTLSConn::Handshake() {
  std::lock_guard readLock(readMu_);
  while (true) {
    EngineStep step;
    {
      std::lock_guard lock(engineMu_);
      ERR_clear_error();
      step = stepResult(ssl_.get(), SSL_do_handshake(ssl_.get()), "tls: handshake: ", "handshake failure");
    }
    // Our side's records go out even on failure, so the peer sees the alert.
    base::Error flushErr = flushPending();
    if (step.rc > 0) return flushErr;
    if (step.err) return step.err;
    if (step.code == SSL_ERROR_ZERO_RETURN) return ErrEOF;
    if (flushErr) return flushErr;
    if (step.code == SSL_ERROR_WANT_READ) {
      if (base::Error err = feedLocked()) return err;
    }
  }
}

std::string BrowserTLSConn::NegotiatedProtocol() const {
  std::lock_guard lock(engineMu_);
  const std::uint8_t* proto = nullptr;
  unsigned len = 0;
  SSL_get0_alpn_selected(ssl_.get(), &proto, &len);
  return proto != nullptr ? std::string(reinterpret_cast<const char*>(proto), len) : std::string();
}

base::Result<std::size_t> BrowserTLSConn::Read(MutableBytes buffer) {
  if (buffer.empty()) return 0;
  const int want = static_cast<int>(std::min(buffer.size(), browserMaxEngineCall));
  std::lock_guard readLock(readMu_);
  while (true) {
    EngineStep step;
    bool replies = false;
    {
      std::lock_guard lock(engineMu_);
      ERR_clear_error();
      step = stepResult(ssl_.get(), SSL_read(ssl_.get(), buffer.data(), want), "tls: ", "read failure");
      replies = BIO_ctrl_pending(wbio_) > 0;
    }
    // Reading can make records of our own (a key update answer, an alert).
    base::Error flushErr;
    if (replies) {
      flushOwed_.store(true);
      flushErr = flushOwed();
    }
    if (step.rc > 0) return static_cast<std::size_t>(step.rc);
    if (step.err) return base::Fail(step.err);
    if (step.code == SSL_ERROR_ZERO_RETURN) return base::Fail(ErrEOF);
    if (flushErr) return base::Fail(flushErr);
    if (step.code == SSL_ERROR_WANT_READ) {
      if (base::Error err = feedLocked()) return base::Fail(err);
    }
  }
}

base::Result<std::size_t> BrowserTLSConn::Write(ConstBytes data) {
  if (data.empty()) return 0;
  EngineStep step;
  base::Error flushErr;
  {
    std::lock_guard writeLock(writeMu_);
    {
      std::lock_guard lock(engineMu_);
      ERR_clear_error();
      // The engine takes all of each piece (no partial writes) or fails.
      for (std::size_t done = 0; done < data.size();) {
        const std::size_t n = std::min(data.size() - done, browserMaxEngineCall);
        step = stepResult(ssl_.get(), SSL_write(ssl_.get(), data.data() + done, static_cast<int>(n)), "tls: ",
                          "write failure");
        if (step.rc <= 0) break;
        done += n;
      }
    }
    flushErr = flushLocked();
  }
  if (!flushErr) flushErr = flushOwed();
  if (step.err) return base::Fail(step.err);
  if (step.rc <= 0) return base::Fail(engineError("tls: ", "write after close"));
  if (flushErr) return base::Fail(flushErr);
  return data.size();
}

base::Error BrowserTLSConn::feedLocked() {
  auto n = raw_->Read(MutableBytes(inBuf_.data(), inBuf_.size()));
  if (!n) return n.error();
  std::lock_guard lock(engineMu_);
  BIO_write(rbio_, inBuf_.data(), static_cast<int>(*n));
  return {};
}

base::Error BrowserTLSConn::flushPending() {
  std::lock_guard writeLock(writeMu_);
  return flushLocked();
}

base::Error BrowserTLSConn::flushOwed() {
  base::Error err;
  while (flushOwed_.load() && writeMu_.try_lock()) {
    flushOwed_.store(false);
    if (base::Error flushErr = flushLocked()) err = flushErr;
    writeMu_.unlock();
  }
  return err;
}

base::Error BrowserTLSConn::flushLocked() {
  {
    std::lock_guard lock(engineMu_);
    std::size_t pending = BIO_ctrl_pending(wbio_);
    outBuf_.resize(pending);
    if (pending > 0) BIO_read(wbio_, outBuf_.data(), static_cast<int>(pending));
  }
  if (outBuf_.empty()) return {};
  auto n = raw_->Write(ConstBytes(outBuf_.data(), outBuf_.size()));
  return n ? base::Error() : n.error();
}

base::Error BrowserTLSConn::Close() {
  // close_notify only when no write is under way: a write stuck on a peer
  // that does not read must not hold up the close that is meant to end it.
  if (writeMu_.try_lock()) {
    {
      std::lock_guard lock(engineMu_);
      ERR_clear_error();
      if (SSL_is_init_finished(ssl_.get()) && (SSL_get_shutdown(ssl_.get()) & SSL_SENT_SHUTDOWN) == 0) {
        SSL_shutdown(ssl_.get());
      }
      ERR_clear_error();
    }
    base::IgnoreError(flushLocked(), "close_notify is a courtesy; closing the stream below is what counts");
    writeMu_.unlock();
  }
  return raw_->Close();
}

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
