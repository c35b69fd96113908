// The two TLS clients of the carriers. The verifying client (secure
// WebSocket, on OpenSSL) checks the server's chain against the system's
// trusted roots (SSL_CERT_FILE and SSL_CERT_DIR choose others) and its host
// name. The TLS carrier's client presents the browser's client hello and does
// not check the certificate: the tunnel's own key handshake authenticates
// that server.
#pragma once

#include <memory>
#include <string_view>

#include "base/error.h"
#include "transport/conn/conn.h"
#include "transport/tls/tls_conn.h"

namespace tamrel::transport {

// The application protocol both TLS clients offer.
inline constexpr std::string_view tlsALPNHTTP11 = "http/1.1";

// TLS 1.2 or later, SNI and the name check for serverName (a DNS name or an
// IP literal, the latter checked against the certificate's IP entries and
// sent without SNI), ALPN "http/1.1". Fails only when the client cannot be
// set up; the handshake is the stream's Handshake step.
base::Result<std::unique_ptr<TLSStream>> NewVerifyingTLSClient(std::unique_ptr<StreamConn> raw,
                                                               std::string_view serverName);

// The TLS carrier's client: NewBrowserTLSClient of browser_tls.h, the client
// hello of Chrome 133 with server name and ALPN "http/1.1".
base::Result<std::unique_ptr<TLSStream>> NewBrowserLikeTLSClient(std::unique_ptr<StreamConn> raw,
                                                                 std::string_view serverName);

}  // namespace tamrel::transport
