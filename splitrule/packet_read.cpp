#include "splitrule/packet_read.h"

#include <algorithm>
#include <array>

#include "base/bytes.h"

namespace tamrel::splitrule {

namespace {

constexpr std::size_t kIPv4MinHeader = 20;
constexpr std::size_t kIPv6Header = 40;
constexpr std::size_t kUDPHeader = 8;
constexpr std::uint16_t kFragmentOffsetMask = 0x1FFF;
constexpr std::uint16_t kMoreFragmentsAndOffsetMask = 0x3FFF;

int Version(PacketBytes p) { return p[0] >> 4; }
std::size_t IPv4HeaderLen(PacketBytes p) { return static_cast<std::size_t>(p[0] & 0x0F) * 4; }

base::Addr IPv4At(PacketBytes p, std::size_t offset) {
  return base::Addr::From4({p[offset], p[offset + 1], p[offset + 2], p[offset + 3]});
}

}  // namespace

base::Addr PacketDstIP(PacketBytes p) {
  if (p.empty()) return {};
  switch (Version(p)) {
    case 4:
      if (p.size() < kIPv4MinHeader || IPv4HeaderLen(p) < kIPv4MinHeader) return {};
      return IPv4At(p, 16);
    case 6: {
      if (p.size() < kIPv6Header) return {};
      std::array<std::uint8_t, 16> bytes{};
      std::copy(p.begin() + 24, p.begin() + 40, bytes.begin());
      return base::Addr::From16(bytes);
    }
    default:
      return {};
  }
}

std::optional<packetPort> packetL4Dport(PacketBytes p) {
  constexpr std::size_t kPortsEnd = 4;  // source and destination port
  if (p.size() < kIPv4MinHeader + kPortsEnd || Version(p) != 4) return std::nullopt;
  const std::size_t h = IPv4HeaderLen(p);
  if (h < kIPv4MinHeader) return std::nullopt;
  const std::size_t total = base::Uint16(p.data() + 2);
  if (total < h + kPortsEnd || total > p.size()) return std::nullopt;
  if ((base::Uint16(p.data() + 6) & kFragmentOffsetMask) != 0) return std::nullopt;
  const std::uint8_t proto = p[9];
  if (proto != ipProtoTCP && proto != ipProtoUDP) return std::nullopt;
  return packetPort{proto, base::Uint16(p.data() + h + 2)};
}

std::optional<udpDatagram> packetUDPv4(PacketBytes p) {
  if (p.size() < kIPv4MinHeader + kUDPHeader || Version(p) != 4) return std::nullopt;
  const std::size_t h = IPv4HeaderLen(p);
  if (h < kIPv4MinHeader || p.size() < h + kUDPHeader) return std::nullopt;
  const std::size_t total = base::Uint16(p.data() + 2);
  if (total < h + kUDPHeader || total > p.size()) return std::nullopt;
  if ((base::Uint16(p.data() + 6) & kMoreFragmentsAndOffsetMask) != 0) return std::nullopt;
  if (p[9] != ipProtoUDP) return std::nullopt;
  const std::size_t udpLen = base::Uint16(p.data() + h + 4);
  if (udpLen < kUDPHeader || h + udpLen > total) return std::nullopt;
  return udpDatagram{
      .src = IPv4At(p, 12),
      .dst = IPv4At(p, 16),
      .srcPort = base::Uint16(p.data() + h),
      .dstPort = base::Uint16(p.data() + h + 2),
      .payload = p.subspan(h + kUDPHeader, udpLen - kUDPHeader),
  };
}

}  // namespace tamrel::splitrule
