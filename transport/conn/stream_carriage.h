// What a packet connection that carries frames inside cells over a stream
// (TCP, TLS, WebSocket, QUIC) offers the tunnel beyond PacketConn: draining,
// like a datagram socket, and what only a stream has. The tunnel discovers it
// with dynamic_cast; datagram connections do not offer it.
#pragma once

#include <cstddef>

#include "base/error.h"
#include "base/netip.h"
#include "transport/conn/conn.h"
#include "transport/conn/frame_drainer.h"

namespace tamrel::transport {

class StreamCarriage : public FrameDrainer {
 public:
  // Sends frame ahead of everything already queued (heartbeats).
  virtual base::Result<std::size_t> WriteToPriority(ConstBytes frame, const base::AddrPort& to) = 0;

  // Whether writes only queue cells for a scheduler that sets its own write
  // deadlines; the tunnel then leaves the connection's deadline alone.
  virtual bool BatchesWrites() const = 0;
};

}  // namespace tamrel::transport
