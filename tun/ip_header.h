// The one reader of the IPv4 and IPv6 headers of the packets the data plane
// carries, for every layer that looks into them (the split filter, DNS
// steering, the tunnel's source audit, the virtual-IP guard). It reads fixed
// offsets and never past the packet's end; how much of a header a layer
// insists on is that layer's choice, made with the parameters below.
// Checksums are not verified and IPv6 extension headers are not followed.
// Every packet passes several of these readers, so the small ones are inline.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/bytes.h"
#include "base/netip.h"

namespace tamrel::tun {

inline constexpr std::size_t ipv4MinHeaderLen = 20;
inline constexpr std::size_t ipv6HeaderLen = 40;
inline constexpr std::size_t udpHeaderLen = 8;

inline constexpr std::uint8_t ipProtoTCP = 6;
inline constexpr std::uint8_t ipProtoUDP = 17;

// Bytes 6-7 of an IPv4 header: the more-fragments flag and the offset.
inline constexpr std::uint16_t ipv4MoreFragments = 0x2000;
inline constexpr std::uint16_t ipv4FragmentOffsetMask = 0x1FFF;

inline constexpr std::size_t ipv4SourceOffset = 12;
inline constexpr std::size_t ipv4DestinationOffset = 16;

// How far an IPv4 reader trusts the header-length field (IHL).
enum class IHLCheck {
  kIgnored,       // not looked at; only the fixed 20 bytes are read
  kMinimum,       // at least 5 words, whether or not the packet holds them
  kWithinPacket,  // at least 5 words, all within the packet
};

// A header that ReadIPHeader accepted; a view into the packet.
class IPHeader {
 public:
  int Version() const { return packet_[0] >> 4; }
  // IPv4: IHL × 4, checked only as ReadIPHeader was asked; IPv6: 40.
  std::size_t HeaderLen() const {
    return Version() == 4 ? static_cast<std::size_t>(packet_[0] & 0x0F) * 4 : ipv6HeaderLen;
  }
  // IPv4: the total-length field; IPv6: 40 + the payload-length field.
  std::size_t TotalLen() const {
    return Version() == 4 ? base::Uint16(packet_.data() + 2) : ipv6HeaderLen + base::Uint16(packet_.data() + 4);
  }
  // Whether the total length covers the header and transport_bytes after it,
  // and the packet holds the total length.
  bool TotalLenHolds(std::size_t transport_bytes) const {
    const std::size_t total = TotalLen();
    return total >= HeaderLen() + transport_bytes && total <= packet_.size();
  }
  // IPv4: the protocol field; IPv6: the next-header field.
  std::uint8_t Protocol() const { return packet_[Version() == 4 ? 9 : 6]; }
  // IPv4: a fragment of any kind, the first one included; IPv6: never.
  bool IsFragment() const { return (FragmentField() & (ipv4MoreFragments | ipv4FragmentOffsetMask)) != 0; }
  // IPv4: a fragment after the first (offset not 0); IPv6: never.
  bool IsLaterFragment() const { return (FragmentField() & ipv4FragmentOffsetMask) != 0; }
  base::Addr Source() const { return AddrAt(ipv4SourceOffset, 8); }
  base::Addr Destination() const { return AddrAt(ipv4DestinationOffset, 24); }
  std::span<const std::uint8_t> Packet() const { return packet_; }

 private:
  explicit IPHeader(std::span<const std::uint8_t> packet) : packet_(packet) {}
  std::uint16_t FragmentField() const { return Version() == 4 ? base::Uint16(packet_.data() + 6) : 0; }
  base::Addr AddrAt(std::size_t v4_offset, std::size_t v6_offset) const {
    if (Version() == 4) {
      const std::uint8_t* a = packet_.data() + v4_offset;
      return base::Addr::From4({a[0], a[1], a[2], a[3]});
    }
    std::array<std::uint8_t, 16> bytes;
    std::copy_n(packet_.data() + v6_offset, bytes.size(), bytes.begin());
    return base::Addr::From16(bytes);
  }

  std::span<const std::uint8_t> packet_;

  friend std::optional<IPHeader> ReadIPHeader(std::span<const std::uint8_t> packet, IHLCheck check);
};

// An IPv4 packet of at least 20 bytes whose IHL passes check, or an IPv6
// packet of at least 40 bytes; none for anything else, an empty packet
// included.
inline std::optional<IPHeader> ReadIPHeader(std::span<const std::uint8_t> packet,
                                            IHLCheck check = IHLCheck::kWithinPacket) {
  if (packet.empty()) return std::nullopt;
  const IPHeader ip(packet);
  switch (ip.Version()) {
    case 4:
      if (packet.size() < ipv4MinHeaderLen) return std::nullopt;
      if (check != IHLCheck::kIgnored && ip.HeaderLen() < ipv4MinHeaderLen) return std::nullopt;
      if (check == IHLCheck::kWithinPacket && ip.HeaderLen() > packet.size()) return std::nullopt;
      return ip;
    case 6:
      if (packet.size() < ipv6HeaderLen) return std::nullopt;
      return ip;
    default:
      return std::nullopt;
  }
}

// Where the payload of a UDP datagram may end.
enum class UDPBound {
  kTotalLength,  // the UDP length must lie within the IP total length
  kPacketEnd,    // the UDP length is cut at the packet's end
};

struct UDPView {
  std::uint16_t srcPort = 0;
  std::uint16_t dstPort = 0;
  std::span<const std::uint8_t> payload;  // a view into the packet
};

// The UDP datagram of a packet that is no fragment: protocol 17, a header
// length of at least 20 (IPv4), the UDP header within the packet and a UDP
// length of at least 8 that ends as bound says (never past the packet).
inline std::optional<UDPView> ReadUDP(const IPHeader& ip, UDPBound bound) {
  const std::span<const std::uint8_t> p = ip.Packet();
  const std::size_t header = ip.HeaderLen();
  if (ip.Protocol() != ipProtoUDP || ip.IsFragment()) return std::nullopt;
  if (header < ipv4MinHeaderLen || p.size() < header + udpHeaderLen) return std::nullopt;
  const std::uint8_t* udp = p.data() + header;
  const std::size_t udp_len = base::Uint16(udp + 4);
  if (udp_len < udpHeaderLen) return std::nullopt;
  std::size_t end = header + udp_len;
  if (bound == UDPBound::kTotalLength) {
    if (end > ip.TotalLen() || end > p.size()) return std::nullopt;
  } else {
    end = std::min(end, p.size());
  }
  return UDPView{
      .srcPort = base::Uint16(udp),
      .dstPort = base::Uint16(udp + 2),
      .payload = p.subspan(header + udpHeaderLen, end - header - udpHeaderLen),
  };
}

}  // namespace tamrel::tun
