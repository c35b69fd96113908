// What split tunnelling reads of the IP packets the data plane carries: the
// destination address, the transport destination port and the fields of an
// unfragmented IPv4 UDP datagram, each as strict as its users need, over the
// data plane's one header reader. Pure functions; malformed or short input
// gives nothing and is never read past its end. Checksums are not verified.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/netip.h"
#include "tun/ip_header.h"

namespace tamrel::splitrule {

using PacketBytes = std::span<const std::uint8_t>;

using tun::ipProtoTCP;
using tun::ipProtoUDP;
inline constexpr std::uint16_t dnsPort = 53;

// The destination of an IPv4 packet (20 bytes or more, a header length of
// at least 20 that need not fit the packet) or an IPv6 packet (40 bytes or
// more); the invalid address for anything else.
base::Addr PacketDstIP(PacketBytes packet);

struct packetPort {
  std::uint8_t protocol = 0;  // ipProtoTCP or ipProtoUDP
  std::uint16_t port = 0;
};

// The TCP or UDP destination port of an IPv4 packet whose total length holds
// it, also of the first fragment of a datagram; none for IPv6, later
// fragments and other protocols.
std::optional<packetPort> packetL4Dport(PacketBytes packet);

struct udpDatagram {
  base::Addr src;
  base::Addr dst;
  std::uint16_t srcPort = 0;
  std::uint16_t dstPort = 0;
  PacketBytes payload;  // a view into the packet, up to the UDP length
};

// The datagram's endpoints and payload as the header reader found them.
udpDatagram udpDatagramOf(const tun::IPHeader& ip, const tun::UDPView& udp);

// An IPv4 UDP datagram that is not a fragment and whose lengths agree with
// the packet.
std::optional<udpDatagram> packetUDPv4(PacketBytes packet);

}  // namespace tamrel::splitrule
