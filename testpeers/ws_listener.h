// The WebSocket and secure WebSocket test peers: a stream listener (TLS for
// secure WebSocket) that answers the client's upgrade and hands on the
// server's end of the WebSocket stream.
#pragma once

#include <memory>
#include <mutex>

#include "base/netip.h"
#include "testpeers/stream_listener.h"
#include "transport/ws/ws_handshake.h"

namespace tamrel::testpeers {

// Secure WebSocket when tls is set; WebSocket in clear otherwise.
using WSListenerOptions = StreamListenerOptions;

class WSListener final : public StreamListener {
 public:
  static base::Result<std::unique_ptr<WSListener>> Listen(const base::AddrPort& local, WSListenerOptions options = {});
  ~WSListener() override;  // Close

  // The head of the last upgrade request (path, Host), for tests.
  transport::HTTPHead LastRequest();

 private:
  explicit WSListener(Parts parts) : StreamListener(std::move(parts)) {}
  // The stream listener's client, then its upgrade within wsHandshakeTimeout:
  // a request that is not one is answered 400. The server's end sends its
  // frames unmasked and wants the client's masked.
  base::Result<Handshake> NextArrival(base::SteadyTime deadline) override;
  base::Result<std::unique_ptr<transport::StreamConn>> upgrade(std::unique_ptr<transport::StreamConn> stream);

  std::mutex mu_;
  transport::HTTPHead last_;
};

}  // namespace tamrel::testpeers
