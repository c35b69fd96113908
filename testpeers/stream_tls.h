// The server side of TLS for the test peers: one context per listener with
// its certificate, and server sessions over accepted streams. It picks
// "http/1.1" when the client offers it, as the carriers' servers do.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "transport/conn/conn.h"
#include "transport/tls/tls_conn.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace tamrel::testpeers {

struct TLSServerOptions {
  std::string certFile;
  std::string keyFile;
  // Highest protocol version offered (an OpenSSL version number); 0 for the
  // library's highest.
  int maxVersion = 0;
};

class TLSServerContext {
 public:
  static base::Result<std::shared_ptr<TLSServerContext>> Make(const TLSServerOptions& options);
  ~TLSServerContext();
  TLSServerContext(const TLSServerContext&) = delete;
  TLSServerContext& operator=(const TLSServerContext&) = delete;

  // A server session over raw; its Handshake is the caller's to run.
  base::Result<std::unique_ptr<transport::TLSConn>> Wrap(std::unique_ptr<transport::StreamConn> raw) const;

 private:
  explicit TLSServerContext(SSL_CTX* ctx) : ctx_(ctx) {}
  SSL_CTX* ctx_;
};

}  // namespace tamrel::testpeers
