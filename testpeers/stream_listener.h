// The TCP and TLS test peers of the stream carriers: a loopback listener
// that hands on accepted streams (for TLS once the handshake is done), to a
// test or, in cells, to the test tunnel server.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/netip.h"
#include "testpeers/stream_tls.h"
#include "testpeers/tunnel_server.h"
#include "transport/cells/cell_conn.h"
#include "transport/conn/tcp.h"

namespace tamrel::testpeers {

// Time a client gets to complete the TLS handshake.
inline constexpr std::chrono::seconds streamListenerHandshakeTimeout{5};

struct StreamListenerOptions {
  // A TLS listener when set; plain TCP otherwise.
  std::optional<TLSServerOptions> tls;
};

class StreamListener {
 public:
  static base::Result<std::unique_ptr<StreamListener>> Listen(const base::AddrPort& local,
                                                              StreamListenerOptions options = {});
  ~StreamListener();  // Close

  // The next client's stream (TLS handshake done on a TLS listener);
  // ErrIOTimeout past deadline, ErrClosed after Close. A client that fails
  // the TLS handshake is dropped and the next one waited for.
  base::Result<std::unique_ptr<transport::StreamConn>> Accept(base::SteadyTime deadline = {});
  // Accepts on a thread of its own; every client's stream becomes a cell
  // connection with these options, served by server.
  void ServeTunnel(TunnelServer& server, transport::CellOptions cells);
  base::AddrPort Addr() const { return addr_; }
  // Stops accepting and joins the threads; served connections belong to the
  // tunnel server, which closes them when it stops.
  void Close();

 private:
  StreamListener(std::unique_ptr<transport::TCPListener> tcp, std::shared_ptr<TLSServerContext> tls);
  base::Result<std::unique_ptr<transport::StreamConn>> secure(std::unique_ptr<transport::TCPConn> conn);

  std::unique_ptr<transport::TCPListener> tcp_;
  const std::shared_ptr<TLSServerContext> tls_;
  const base::AddrPort addr_;
  std::mutex mu_;
  std::vector<std::jthread> threads_;
};

}  // namespace tamrel::testpeers
