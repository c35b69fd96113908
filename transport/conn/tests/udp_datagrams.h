// Datagrams for the UDP tests: a loopback address to listen on, one nobody
// listens on, and a datagram whose tail differs from its body, so one kept
// whole shows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/encoding.h"
#include "transport/conn/udp.h"

namespace tamrel::transport {

inline const base::AddrPort kLoopback4(base::Addr::V4(127, 0, 0, 1), 0);

inline base::Bytes Datagram(std::size_t size, std::uint8_t tag) {
  base::Bytes d(size, tag);
  if (size > 0) d.back() = static_cast<std::uint8_t>(tag ^ 0xFF);
  return d;
}

// An address on loopback that nobody listens on any more.
inline base::AddrPort AbandonedAddress() {
  auto closed = ListenUDP(kLoopback4).value();
  return closed->LocalAddr();
}

// One datagram sent and who sent it.
struct SentDatagram {
  UDPConn* from;
  base::Bytes datagram;
};

}  // namespace tamrel::transport
