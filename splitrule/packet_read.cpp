#include "splitrule/packet_read.h"

#include "base/bytes.h"

namespace tamrel::splitrule {

// The readers of an IPv4 transport header do not check the header length
// against the packet: they need a total length that fits the packet and
// covers it.

base::Addr PacketDstIP(PacketBytes p) {
  auto ip = tun::ReadIPHeader(p, tun::IHLCheck::kMinimum);
  return ip ? ip->Destination() : base::Addr();
}

std::optional<packetPort> packetL4Dport(PacketBytes p) {
  constexpr std::size_t kPortsEnd = 4;  // source and destination port
  auto ip = tun::ReadIPHeader(p, tun::IHLCheck::kMinimum);
  if (!ip || ip->Version() != 4 || !ip->TotalLenHolds(kPortsEnd) || ip->IsLaterFragment()) return std::nullopt;
  const std::uint8_t proto = ip->Protocol();
  if (proto != ipProtoTCP && proto != ipProtoUDP) return std::nullopt;
  return packetPort{proto, base::Uint16(p.data() + ip->HeaderLen() + 2)};
}

udpDatagram udpDatagramOf(const tun::IPHeader& ip, const tun::UDPView& udp) {
  return udpDatagram{
      .src = ip.Source(),
      .dst = ip.Destination(),
      .srcPort = udp.srcPort,
      .dstPort = udp.dstPort,
      .payload = udp.payload,
  };
}

std::optional<udpDatagram> packetUDPv4(PacketBytes p) {
  auto ip = tun::ReadIPHeader(p, tun::IHLCheck::kMinimum);
  if (!ip || ip->Version() != 4 || !ip->TotalLenHolds(tun::udpHeaderLen)) return std::nullopt;
  auto udp = tun::ReadUDP(*ip, tun::UDPBound::kTotalLength);
  if (!udp) return std::nullopt;
  return udpDatagramOf(*ip, *udp);
}

}  // namespace tamrel::splitrule
