// The TLS carrier's client on the browser's own TLS library (a vendored,
// symbol-prefixed BoringSSL, which this module alone includes): the client
// hello of the browser for a socket that offers only HTTP/1.1, over any
// stream connection, whose deadlines and Close bound every TLS step. No
// type of that library shows through this header.
#pragma once

#include <memory>
#include <string_view>

#include "base/error.h"
#include "transport/conn/conn.h"
#include "transport/tls/tls_conn.h"

namespace tamrel::transport {

// Server name (omitted for an IP literal), ALPN "http/1.1", no certificate
// check (the tunnel's own handshake authenticates the server). TLS 1.2 and
// 1.3 are accepted; an older server fails the handshake. Fails only when the
// client cannot be set up; the handshake is the stream's Handshake step.
base::Result<std::unique_ptr<TLSStream>> NewBrowserTLSClient(std::unique_ptr<StreamConn> raw,
                                                             std::string_view serverName);

}  // namespace tamrel::transport
