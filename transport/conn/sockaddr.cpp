#include "transport/conn/sockaddr.h"

#include <net/if.h>
#include <netinet/in.h>

#include <cstring>

namespace tamrel::transport {

std::optional<SockAddr> ToSockAddr(const base::AddrPort& ap, int family) {
  SockAddr out;
  const base::Addr& addr = ap.Address();
  if (!addr.IsValid()) return std::nullopt;
  if (family == AF_INET) {
    if (!addr.Is4() && !addr.Is4In6()) return std::nullopt;
    auto* sin = reinterpret_cast<sockaddr_in*>(&out.storage);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(ap.Port());
    auto bytes = addr.As4();
    std::memcpy(&sin->sin_addr, bytes.data(), bytes.size());
    out.len = sizeof(sockaddr_in);
    return out;
  }
  if (family != AF_INET6) return std::nullopt;
  auto* sin6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
  sin6->sin6_family = AF_INET6;
  sin6->sin6_port = htons(ap.Port());
  std::memcpy(&sin6->sin6_addr, addr.As16().data(), 16);
  if (!addr.Zone().empty()) sin6->sin6_scope_id = ::if_nametoindex(addr.Zone().c_str());
  out.len = sizeof(sockaddr_in6);
  return out;
}

std::optional<SockAddr> ToSockAddr(const base::AddrPort& ap) {
  const base::Addr& addr = ap.Address();
  return ToSockAddr(ap, addr.Is4() || addr.Is4In6() ? AF_INET : AF_INET6);
}

base::AddrPort FromSockAddr(const sockaddr* sa, socklen_t len) {
  if (sa->sa_family == AF_INET && len >= sizeof(sockaddr_in)) {
    const auto* sin = reinterpret_cast<const sockaddr_in*>(sa);
    std::array<std::uint8_t, 4> bytes;
    std::memcpy(bytes.data(), &sin->sin_addr, 4);
    return base::AddrPort(base::Addr::From4(bytes), ntohs(sin->sin_port));
  }
  if (sa->sa_family == AF_INET6 && len >= sizeof(sockaddr_in6)) {
    const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(sa);
    std::array<std::uint8_t, 16> bytes;
    std::memcpy(bytes.data(), &sin6->sin6_addr, 16);
    base::Addr addr = base::Addr::From16(bytes).Unmap();
    if (addr.Is6() && sin6->sin6_scope_id != 0) {
      char name[IF_NAMESIZE] = {};
      if (::if_indextoname(sin6->sin6_scope_id, name)) addr = addr.WithZone(name);
    }
    return base::AddrPort(addr, ntohs(sin6->sin6_port));
  }
  return {};
}

base::AddrPort LocalAddrOf(int fd) {
  SockAddr sa;
  sa.len = sizeof sa.storage;
  if (::getsockname(fd, sa.get(), &sa.len) != 0) return {};
  return FromSockAddr(sa.get(), sa.len);
}

base::AddrPort PeerAddrOf(int fd) {
  SockAddr sa;
  sa.len = sizeof sa.storage;
  if (::getpeername(fd, sa.get(), &sa.len) != 0) return {};
  return FromSockAddr(sa.get(), sa.len);
}

}  // namespace tamrel::transport
