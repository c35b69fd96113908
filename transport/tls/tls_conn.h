// TLS over any stream connection on OpenSSL, client or server as the SSL
// handed in is configured.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "transport/conn/conn.h"
#include "transport/tls/buffered_tls_stream.h"

typedef struct ssl_st SSL;
typedef struct bio_st BIO;

namespace tamrel::transport {

class TLSConn final : public bufferedTLSStream {
 public:
  // Takes ownership of raw and of ssl, which is configured for its role and
  // has no I/O attached yet.
  TLSConn(std::unique_ptr<StreamConn> raw, SSL* ssl);
  ~TLSConn() override;

 private:
  TLSStep handshakeStep() override;
  TLSStep readStep(MutableBytes buffer) override;
  TLSStep writeStep(ConstBytes data) override;
  std::size_t pendingWireBytes() const override;
  void takeWireBytes(MutableBytes out) override;
  void feedWireBytes(ConstBytes in) override;
  void startCloseNotify() override;
  std::string negotiatedProtocolLocked() const override;

  SSL* ssl_;
  // Owned by ssl_.
  BIO* rbio_;
  BIO* wbio_;
};

// The text of the failure OpenSSL reports on this thread ("tls: ..."),
// clearing its error queue.
base::Error TLSError(SSL* ssl, std::string_view fallback);

}  // namespace tamrel::transport
