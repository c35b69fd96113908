#include "transport/tls/tls_client.h"

#include <string>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "base/netip.h"
#include "transport/tls/browser_tls.h"

namespace tamrel::transport {
namespace {

struct CtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<SSL_CTX, CtxFree>;
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using SslPtr = std::unique_ptr<SSL, SslFree>;

bool isIPLiteral(std::string_view host) { return base::ParseAddr(host).has_value(); }

base::Error setALPN(SSL* ssl) {
  std::string wire(1, static_cast<char>(tlsALPNHTTP11.size()));
  wire.append(tlsALPNHTTP11);
  // SSL_set_alpn_protos gives 0 on success.
  if (SSL_set_alpn_protos(ssl, reinterpret_cast<const unsigned char*>(wire.data()),
                          static_cast<unsigned int>(wire.size())) != 0) {
    return TLSError(nullptr, "cannot set ALPN");
  }
  return {};
}

base::Error setServerName(SSL* ssl, std::string_view serverName) {
  if (serverName.empty() || isIPLiteral(serverName)) return {};
  std::string name(serverName);
  if (SSL_set_tlsext_host_name(ssl, name.c_str()) != 1) return TLSError(nullptr, "cannot set server name");
  return {};
}

base::Result<std::unique_ptr<TLSStream>> finish(std::unique_ptr<StreamConn> raw, SslPtr ssl) {
  SSL_set_connect_state(ssl.get());
  return std::unique_ptr<TLSStream>(std::make_unique<TLSConn>(std::move(raw), ssl.release()));
}

}  // namespace

base::Result<std::unique_ptr<TLSStream>> NewVerifyingTLSClient(std::unique_ptr<StreamConn> raw,
                                                               std::string_view serverName) {
  if (serverName.empty()) return base::Fail(base::NewError("tls: no server name to verify the certificate against"));
  CtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return base::Fail(TLSError(nullptr, "cannot make a client context"));
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_options(ctx.get(), SSL_OP_NO_RENEGOTIATION);
  // The default paths follow SSL_CERT_FILE and SSL_CERT_DIR when set.
  if (SSL_CTX_set_default_verify_paths(ctx.get()) != 1) return base::Fail(TLSError(nullptr, "cannot load trusted roots"));
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);

  SslPtr ssl(SSL_new(ctx.get()));
  if (!ssl) return base::Fail(TLSError(nullptr, "cannot make a client"));
  std::string name(serverName);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  int named = isIPLiteral(serverName) ? X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str())
                                      : X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size());
  if (named != 1) return base::Fail(TLSError(nullptr, "cannot set the name to verify"));
  if (base::Error err = setServerName(ssl.get(), serverName)) return base::Fail(err);
  if (base::Error err = setALPN(ssl.get())) return base::Fail(err);
  return finish(std::move(raw), std::move(ssl));
}

base::Result<std::unique_ptr<TLSStream>> NewBrowserLikeTLSClient(std::unique_ptr<StreamConn> raw,
                                                                 std::string_view serverName) {
  return NewBrowserTLSClient(std::move(raw), serverName);
}

}  // namespace tamrel::transport
