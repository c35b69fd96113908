// The WebSocket and secure WebSocket test peers: a loopback listener (TLS
// for secure WebSocket) that answers the client's upgrade and hands on the
// server's end of the WebSocket stream, to a test or, in cells, to the test
// tunnel server.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/netip.h"
#include "testpeers/stream_listener.h"
#include "testpeers/stream_tls.h"
#include "testpeers/tunnel_server.h"
#include "transport/ws/ws_conn.h"
#include "transport/ws/ws_handshake.h"

namespace tamrel::testpeers {

struct WSListenerOptions {
  // Secure WebSocket when set; WebSocket in clear otherwise.
  std::optional<TLSServerOptions> tls;
};

class WSListener {
 public:
  static base::Result<std::unique_ptr<WSListener>> Listen(const base::AddrPort& local,
                                                          WSListenerOptions options = {});
  ~WSListener();  // Close

  // The next client that completed the upgrade, as the server's end of its
  // WebSocket (frames sent unmasked, the client's must be masked). A client
  // that fails its TLS handshake or upgrade is answered, dropped and the
  // next one waited for. ErrIOTimeout past deadline, ErrClosed after Close.
  base::Result<std::unique_ptr<transport::StreamConn>> Accept(base::SteadyTime deadline = {});
  // Accepts on a thread of its own and serves every client's stream as
  // record-shaped cells.
  void ServeTunnel(TunnelServer& server);
  base::AddrPort Addr() const { return streams_->Addr(); }
  // The head of the last upgrade request (path, Host), for tests.
  transport::HTTPHead LastRequest();
  void Close();

 private:
  explicit WSListener(std::unique_ptr<StreamListener> streams) : streams_(std::move(streams)) {}
  base::Result<std::unique_ptr<transport::StreamConn>> upgrade(std::unique_ptr<transport::StreamConn> stream);

  std::unique_ptr<StreamListener> streams_;
  std::mutex mu_;
  transport::HTTPHead last_;
  std::jthread serverThread_;
};

}  // namespace tamrel::testpeers
