// What the test peers of the stream carriers share: clients arrive, go
// through their carrier's own handshake (TLS, the WebSocket upgrade, the
// opening of the QUIC stream) and are handed on as the server's end of their
// stream, to a test through Accept or, in cells, to the test tunnel server.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/netip.h"
#include "testpeers/tunnel_server.h"
#include "transport/cells/cell_conn.h"
#include "transport/conn/conn.h"

namespace tamrel::testpeers {

class CarrierListener {
 public:
  virtual ~CarrierListener() = default;
  CarrierListener(const CarrierListener&) = delete;
  CarrierListener& operator=(const CarrierListener&) = delete;

  // The next client through its carrier's handshake. A client that fails the
  // handshake is dropped and the next one waited for. ErrIOTimeout past
  // deadline, ErrClosed after Close.
  base::Result<std::unique_ptr<transport::StreamConn>> Accept(base::SteadyTime deadline = {});
  // What a client's cell connection is served as; a wrapper sees each client
  // once its carrier's handshake is done.
  using ServedAs = std::function<std::shared_ptr<transport::PacketConn>(std::shared_ptr<transport::CellConn>)>;
  // Takes clients on a thread of its own; every client's handshake runs on a
  // thread of its own too, so that one stalling it holds up no other. Each
  // stream becomes a cell connection with these options, served by server as
  // served_as makes it (empty: as it is).
  void ServeTunnel(TunnelServer& server, transport::CellOptions cells, ServedAs served_as = {});
  virtual base::AddrPort Addr() const = 0;
  // Stops taking clients and joins the threads. Served connections belong to
  // the tunnel server, which closes them when it stops. Safe to call again.
  void Close();

 protected:
  CarrierListener() = default;

  // What is left of an arrived client's handshake; it ends by the deadline
  // where the carrier lets the caller bound it, and within the carrier's own
  // handshake time otherwise.
  using Handshake =
      std::move_only_function<base::Result<std::unique_ptr<transport::StreamConn>>(base::SteadyTime deadline)>;

  // The next client to arrive; ErrIOTimeout past deadline, ErrClosed once
  // StopArrivals has run.
  virtual base::Result<Handshake> NextArrival(base::SteadyTime deadline) = 0;
  // Makes NextArrival fail with ErrClosed from now on, and wakes handshakes
  // that wait on the peer where the carrier can.
  virtual void StopArrivals() = 0;
  // Releases what the threads used, once they are joined.
  virtual void AfterThreadsJoined() {}

 private:
  std::mutex mu_;
  std::vector<std::jthread> threads_;
};

}  // namespace tamrel::testpeers
