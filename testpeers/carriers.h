// The five carriers as tests and benchmarks run them on loopback: each
// carrier's test listener, its client's dial of that listener up to the
// stream the cells go over, and the cell options of its rung.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "base/netip.h"
#include "testpeers/carrier_listener.h"
#include "testpeers/stream_tls.h"
#include "testpeers/tunnel_server.h"
#include "transport/cells/cell_conn.h"
#include "transport/conn/conn.h"

namespace tamrel::testpeers {

// 127.0.0.1 with a port the system picks.
inline const base::AddrPort carrierLoopback(base::Addr::V4(127, 0, 0, 1), 0);
// On loopback a dial takes milliseconds; this bounds one that went wrong.
inline constexpr std::chrono::seconds carrierDialTimeout{10};

struct CarrierSetup {
  // "tcp", "tls", "ws", "wss", "quic".
  const char* name;
  std::function<base::Result<std::unique_ptr<CarrierListener>>()> listen;
  std::function<base::Result<std::unique_ptr<transport::StreamConn>>(const base::AddrPort& listener)> dial;
  transport::CellOptions cells;
};

// The carrier of that name; the process ends on a name not in the list.
const CarrierSetup& Carrier(std::string_view name);

// A TLS listener's options with the server certificate every TLS listener
// of the process shares (made on first use, with its test authority); fails
// where the certificates could not be made.
base::Result<TLSServerOptions> CarrierServerTLS();

// The TLS carrier's client over stream, its handshake done within timeout.
base::Result<std::unique_ptr<transport::StreamConn>> BrowserLikeTLSOver(std::unique_ptr<transport::StreamConn> stream,
                                                                        std::chrono::nanoseconds timeout);

// A client's packet connection through a carrier's listener to a tunnel
// server, with where to send; the listener, serving the server's tunnel,
// lives as long as the path.
struct CarrierPath {
  std::shared_ptr<transport::PacketConn> conn;
  base::AddrPort remote;
  std::unique_ptr<CarrierListener> listener;
};

// Starts the named carrier's listener in front of server and dials it up to
// the cell connection the tunnel runs over.
base::Result<CarrierPath> DialThroughCarrier(TunnelServer& server, std::string_view name);

}  // namespace tamrel::testpeers
