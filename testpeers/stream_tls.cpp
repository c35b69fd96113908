#include "testpeers/stream_tls.h"

#include <openssl/ssl.h>

#include "transport/tls/tls_conn.h"

namespace tamrel::testpeers {
namespace {

int selectHTTP11(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned int inlen,
                 void*) {
  static const unsigned char ours[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  unsigned char* chosen = nullptr;
  if (SSL_select_next_proto(&chosen, outlen, ours, sizeof(ours), in, inlen) != OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_NOACK;
  }
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

}  // namespace

base::Result<std::shared_ptr<TLSServerContext>> TLSServerContext::Make(const TLSServerOptions& options) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) return base::Fail(transport::TLSError(nullptr, "cannot make a server context"));
  std::shared_ptr<TLSServerContext> made(new TLSServerContext(ctx));
  if (SSL_CTX_use_certificate_chain_file(ctx, options.certFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, options.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    return base::Fail(transport::TLSError(nullptr, "cannot load the server certificate"));
  }
  if (options.maxVersion != 0) SSL_CTX_set_max_proto_version(ctx, options.maxVersion);
  SSL_CTX_set_alpn_select_cb(ctx, selectHTTP11, nullptr);
  return made;
}

TLSServerContext::~TLSServerContext() { SSL_CTX_free(ctx_); }

base::Result<std::unique_ptr<transport::TLSConn>> TLSServerContext::Wrap(
    std::unique_ptr<transport::StreamConn> raw) const {
  SSL* ssl = SSL_new(ctx_);
  if (ssl == nullptr) return base::Fail(transport::TLSError(nullptr, "cannot make a server session"));
  SSL_set_accept_state(ssl);
  return std::make_unique<transport::TLSConn>(std::move(raw), ssl);
}

}  // namespace tamrel::testpeers
