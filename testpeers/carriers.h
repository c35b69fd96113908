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

}  // namespace tamrel::testpeers
