// What a packet connection that carries frames inside cells over a stream
// (TCP, TLS, WebSocket, QUIC) offers the tunnel beyond PacketConn. The tunnel
// discovers it with dynamic_cast; plain datagram connections do not offer it.
#pragma once

#include <cstddef>
#include <vector>

#include "base/encoding.h"
#include "base/error.h"
#include "base/netip.h"
#include "transport/conn/conn.h"

namespace tamrel::transport {

class StreamCarriage {
 public:
  virtual ~StreamCarriage() = default;

  // Up to max further frames that are already complete, without waiting
  // (possibly none). They are buffers lent from the connection's frame pool;
  // the caller hands them back with RecycleFrames once it has opened them.
  virtual std::vector<base::Bytes> DrainFrames(std::size_t max) = 0;
  virtual void RecycleFrames(std::vector<base::Bytes>& frames) = 0;

  // Sends frame ahead of everything already queued (heartbeats).
  virtual base::Result<std::size_t> WriteToPriority(ConstBytes frame, const base::AddrPort& to) = 0;

  // Whether writes only queue cells for a scheduler that sets its own write
  // deadlines; the tunnel then leaves the connection's deadline alone.
  virtual bool BatchesWrites() const = 0;
};

}  // namespace tamrel::transport
