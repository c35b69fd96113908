#include "transport/tls/tls_conn.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace tamrel::transport {
namespace {

TLSStep stepResult(SSL* ssl, int rc, std::string_view what) {
  if (rc == 1) return TLSStep::Done();
  switch (SSL_get_error(ssl, rc)) {
    case SSL_ERROR_WANT_READ: return TLSStep::Of(TLSStep::Outcome::wantRead);
    case SSL_ERROR_WANT_WRITE: return TLSStep::Of(TLSStep::Outcome::wantWrite);
    case SSL_ERROR_ZERO_RETURN: return TLSStep::Of(TLSStep::Outcome::closed);
    default: return TLSStep::Failed(TLSError(ssl, what));
  }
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

TLSConn::TLSConn(std::unique_ptr<StreamConn> raw, SSL* ssl)
    : bufferedTLSStream(std::move(raw)), ssl_(ssl), rbio_(BIO_new(BIO_s_mem())), wbio_(BIO_new(BIO_s_mem())) {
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

TLSStep TLSConn::handshakeStep() {
  ERR_clear_error();
  return stepResult(ssl_, SSL_do_handshake(ssl_), "handshake failure");
}

TLSStep TLSConn::readStep(MutableBytes buffer) {
  ERR_clear_error();
  std::size_t got = 0;
  TLSStep step = stepResult(ssl_, SSL_read_ex(ssl_, buffer.data(), buffer.size(), &got), "read failure");
  step.bytes = got;
  return step;
}

TLSStep TLSConn::writeStep(ConstBytes data) {
  ERR_clear_error();
  std::size_t written = 0;
  TLSStep step = stepResult(ssl_, SSL_write_ex(ssl_, data.data(), data.size(), &written), "write failure");
  if (step.outcome == TLSStep::Outcome::done || step.outcome == TLSStep::Outcome::failed) return step;
  return TLSStep::Failed(TLSError(nullptr, "write after close"));
}

std::size_t TLSConn::pendingWireBytes() const { return BIO_ctrl_pending(wbio_); }

void TLSConn::takeWireBytes(MutableBytes out) { BIO_read(wbio_, out.data(), static_cast<int>(out.size())); }

void TLSConn::feedWireBytes(ConstBytes in) { BIO_write(rbio_, in.data(), static_cast<int>(in.size())); }

void TLSConn::startCloseNotify() {
  ERR_clear_error();
  if (SSL_is_init_finished(ssl_) && (SSL_get_shutdown(ssl_) & SSL_SENT_SHUTDOWN) == 0) SSL_shutdown(ssl_);
  ERR_clear_error();
}

std::string TLSConn::negotiatedProtocolLocked() const {
  const unsigned char* proto = nullptr;
  unsigned int len = 0;
  SSL_get0_alpn_selected(ssl_, &proto, &len);
  return proto != nullptr ? std::string(reinterpret_cast<const char*>(proto), len) : std::string();
}

}  // namespace tamrel::transport
