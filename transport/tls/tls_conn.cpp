#include "transport/tls/tls_conn.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "transport/conn/context_watch.h"
#include "transport/conn/errors.h"

namespace tamrel::transport {
namespace {

// Bytes taken from the stream below per read: a few full TLS records.
constexpr std::size_t tlsReadChunk = 65536;

// What one call into the TLS engine came to.
struct EngineStep {
  int rc = 0;
  int code = SSL_ERROR_NONE;
  base::Error err;  // set for a failure that is neither a want-read nor a want-write
};

EngineStep stepResult(SSL* ssl, int rc, std::string_view what) {
  EngineStep step{rc, SSL_ERROR_NONE, {}};
  if (rc == 1) return step;
  step.code = SSL_get_error(ssl, rc);
  if (step.code != SSL_ERROR_WANT_READ && step.code != SSL_ERROR_WANT_WRITE && step.code != SSL_ERROR_ZERO_RETURN) {
    step.err = TLSError(ssl, what);
  }
  return step;
}

}  // namespace

base::Error TLSError(SSL* ssl, std::string_view fallback) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (ssl != nullptr && ERR_GET_LIB(code) == ERR_LIB_SSL && ERR_GET_REASON(code) == SSL_R_CERTIFICATE_VERIFY_FAILED) {
    long verify = SSL_get_verify_result(ssl);
    return base::Errorf("tls: failed to verify certificate: {}", X509_verify_cert_error_string(verify));
  }
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  if (reason != nullptr) return base::Errorf("tls: {}", reason);
  return base::Errorf("tls: {}", fallback);
}

base::Error TLSStream::HandshakeContext(const base::Context& ctx) {
  auto cancelled = [] { return base::Wrap(base::ErrCanceled, "tls: handshake"); };
  if (base::Is(ctx.Err(), base::ErrCanceled)) return cancelled();
  ContextWatch watch;
  base::Error err = watch.Start(ctx, [this] {
    base::IgnoreError(SetDeadline(std::chrono::steady_clock::now()),
                      "fails only once the stream is closed, which ends the handshake as well");
  });
  if (err) return base::Wrap(err, "tls: handshake");
  err = Handshake();
  watch.Stop();
  // The watch ends a blocked step with a time-out; a cancellation behind it
  // is the real cause.
  if (IsTimeout(err) && base::Is(ctx.Err(), base::ErrCanceled)) return cancelled();
  return err;
}

TLSConn::TLSConn(std::unique_ptr<StreamConn> raw, SSL* ssl)
    : raw_(std::move(raw)), ssl_(ssl), rbio_(BIO_new(BIO_s_mem())), wbio_(BIO_new(BIO_s_mem())), inBuf_(tlsReadChunk) {
  // An empty input buffer means "wait for more", not end of stream: the end
  // of the stream below is reported by its own Read.
  BIO_set_mem_eof_return(rbio_, -1);
  BIO_set_mem_eof_return(wbio_, -1);
  SSL_set_bio(ssl_, rbio_, wbio_);
}

TLSConn::~TLSConn() {
  base::IgnoreError(Close(), "a destructor has no one to report to");
  SSL_free(ssl_);
}

base::Error TLSConn::Handshake() {
  std::lock_guard readLock(readMu_);
  while (true) {
    EngineStep step;
    {
      std::lock_guard lock(engineMu_);
      ERR_clear_error();
      step = stepResult(ssl_, SSL_do_handshake(ssl_), "handshake failure");
    }
    // Our side's records go out even on failure, so the peer sees the alert.
    base::Error flushErr = flushPending();
    if (step.rc == 1) return flushErr;
    if (step.err) return step.err;
    if (step.code == SSL_ERROR_ZERO_RETURN) return ErrEOF;
    if (flushErr) return flushErr;
    if (step.code == SSL_ERROR_WANT_READ) {
      if (base::Error err = feedLocked()) return err;
    }
  }
}

std::string TLSConn::NegotiatedProtocol() const {
  std::lock_guard lock(engineMu_);
  const unsigned char* proto = nullptr;
  unsigned int len = 0;
  SSL_get0_alpn_selected(ssl_, &proto, &len);
  return proto != nullptr ? std::string(reinterpret_cast<const char*>(proto), len) : std::string();
}

base::Result<std::size_t> TLSConn::Read(MutableBytes buffer) {
  if (buffer.empty()) return 0;
  std::lock_guard readLock(readMu_);
  while (true) {
    EngineStep step;
    std::size_t got = 0;
    bool replies = false;
    {
      std::lock_guard lock(engineMu_);
      ERR_clear_error();
      step = stepResult(ssl_, SSL_read_ex(ssl_, buffer.data(), buffer.size(), &got), "read failure");
      replies = BIO_ctrl_pending(wbio_) > 0;
    }
    // Reading can make records of our own (a key update answer, an alert).
    base::Error flushErr;
    if (replies) {
      flushOwed_.store(true);
      flushErr = flushOwed();
    }
    if (step.rc == 1) return got;
    if (step.err) return base::Fail(step.err);
    if (step.code == SSL_ERROR_ZERO_RETURN) return base::Fail(ErrEOF);
    if (flushErr) return base::Fail(flushErr);
    if (step.code == SSL_ERROR_WANT_READ) {
      if (base::Error err = feedLocked()) return base::Fail(err);
    }
  }
}

base::Result<std::size_t> TLSConn::Write(ConstBytes data) {
  if (data.empty()) return 0;
  EngineStep step;
  base::Error flushErr;
  {
    std::lock_guard writeLock(writeMu_);
    {
      std::lock_guard lock(engineMu_);
      ERR_clear_error();
      std::size_t written = 0;
      step = stepResult(ssl_, SSL_write_ex(ssl_, data.data(), data.size(), &written), "write failure");
    }
    flushErr = flushLocked();
  }
  if (!flushErr) flushErr = flushOwed();
  if (step.err) return base::Fail(step.err);
  if (step.rc != 1) return base::Fail(TLSError(nullptr, "write after close"));
  if (flushErr) return base::Fail(flushErr);
  return data.size();
}

base::Error TLSConn::feedLocked() {
  auto n = raw_->Read(MutableBytes(inBuf_.data(), inBuf_.size()));
  if (!n) return n.error();
  std::lock_guard lock(engineMu_);
  BIO_write(rbio_, inBuf_.data(), static_cast<int>(*n));
  return {};
}

base::Error TLSConn::flushPending() {
  std::lock_guard writeLock(writeMu_);
  return flushLocked();
}

base::Error TLSConn::flushOwed() {
  base::Error err;
  while (flushOwed_.load() && writeMu_.try_lock()) {
    flushOwed_.store(false);
    if (base::Error flushErr = flushLocked()) err = flushErr;
    writeMu_.unlock();
  }
  return err;
}

base::Error TLSConn::flushLocked() {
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

base::Error TLSConn::Close() {
  // close_notify only when no write is under way: a write stuck on a peer
  // that does not read must not hold up the close that is meant to end it.
  if (writeMu_.try_lock()) {
    {
      std::lock_guard lock(engineMu_);
      ERR_clear_error();
      if (SSL_is_init_finished(ssl_) && (SSL_get_shutdown(ssl_) & SSL_SENT_SHUTDOWN) == 0) SSL_shutdown(ssl_);
      ERR_clear_error();
    }
    base::IgnoreError(flushLocked(), "close_notify is a courtesy; closing the stream below is what counts");
    writeMu_.unlock();
  }
  return raw_->Close();
}

base::Error TLSConn::SetReadDeadline(base::SteadyTime deadline) { return raw_->SetReadDeadline(deadline); }
base::Error TLSConn::SetWriteDeadline(base::SteadyTime deadline) { return raw_->SetWriteDeadline(deadline); }
base::AddrPort TLSConn::LocalAddr() const { return raw_->LocalAddr(); }
base::AddrPort TLSConn::RemoteAddr() const { return raw_->RemoteAddr(); }

}  // namespace tamrel::transport
