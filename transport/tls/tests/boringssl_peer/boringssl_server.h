// Test support: a TLS 1.3 server on the vendored BoringSSL for one client on
// loopback, which Debian's TLS libraries cannot stand in for: it takes only
// the X25519MLKEM768 key exchange and can send its certificate brotli-
// compressed. It echoes what it reads and reports what it negotiated. No type
// of that library shows through this header, so a test that includes
// Debian's OpenSSL can use it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"

namespace tamrel::transport::testsupport {

struct BoringSSLServerOptions {
  std::string certFile;
  std::string keyFile;
  // Offers brotli compression of the certificate message.
  bool brotliCertificate = false;
};

// What the server saw of its one session.
struct BoringSSLSessionReport {
  // Empty when the handshake succeeded, else BoringSSL's reason.
  std::string handshakeError;
  std::uint16_t group = 0;  // the key exchange's IANA group number
  std::string groupName;
  std::string alpn;
  // The client asked for a brotli-compressed certificate and was sent one.
  bool certificateCompressed = false;
  std::uint64_t bytesEchoed = 0;
};

class BoringSSLServer {
 public:
  // Listens on 127.0.0.1 at a free port and serves one connection.
  static base::Result<std::unique_ptr<BoringSSLServer>> Start(const BoringSSLServerOptions& options);
  ~BoringSSLServer();
  BoringSSLServer(const BoringSSLServer&) = delete;
  BoringSSLServer& operator=(const BoringSSLServer&) = delete;

  // host:port to dial.
  std::string Address() const;
  // Waits until the client has gone (or the server's own time limits have
  // ended the session) and reports it.
  BoringSSLSessionReport Finish();

  struct State;

 private:
  explicit BoringSSLServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tamrel::transport::testsupport
