// Conversions between address values and the system's socket addresses, for
// the connection layer and for the QUIC engine, which names a path by the
// socket addresses of its ends.
#pragma once

#include <sys/socket.h>

#include <optional>

#include "base/netip.h"

namespace tamrel::transport {

struct SockAddr {
  sockaddr_storage storage{};
  socklen_t len = 0;
  sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// For a socket of the given family: IPv4 goes as IPv4-mapped on an AF_INET6
// socket and a mapped address as plain IPv4 on an AF_INET one. None when the
// address cannot be reached from that family.
std::optional<SockAddr> ToSockAddr(const base::AddrPort& ap, int family);
// In the address's own family, the form senders are reported in: IPv4 and
// IPv4-mapped as AF_INET, other IPv6 as AF_INET6 with its zone's scope. None
// for the invalid address.
std::optional<SockAddr> ToSockAddr(const base::AddrPort& ap);
// Mapped IPv4 comes back as plain IPv4.
base::AddrPort FromSockAddr(const sockaddr* sa, socklen_t len);

base::AddrPort LocalAddrOf(int fd);
base::AddrPort PeerAddrOf(int fd);

}  // namespace tamrel::transport
