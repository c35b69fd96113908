// The virtual-IP guard's view of one IPv4 packet and the one rewrite it
// makes: an address of the header replaced, the header checksum and, on a
// first fragment, the TCP or UDP checksum updated for the change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/bytes.h"
#include "tun/ip_header.h"

namespace tamrel::bridge {

// Addresses are kept as numbers (the first byte highest), which is all the
// guard compares, stores and writes.
struct guardPacket {
  std::uint32_t src = 0;
  std::uint32_t dst = 0;
  std::uint16_t sport = 0;  // zero when not read
  std::uint16_t dport = 0;
  std::uint8_t proto = 0;
  std::uint16_t ipID = 0;
  bool firstFrag = false;  // the fragment offset is 0
  bool moreFrag = false;   // the more-fragments flag
  // Where the TCP or UDP checksum sits when this packet holds it; 0 when
  // it does not (another protocol, a later fragment, a first fragment cut
  // short of it).
  std::size_t l4Checksum = 0;
};

inline constexpr bool isTCPOrUDP(std::uint8_t proto) { return proto == tun::ipProtoTCP || proto == tun::ipProtoUDP; }

// The header of an IPv4 packet of at least 20 bytes whose header length is
// at least 20 and whose total length covers it, both within the packet; a
// first fragment of TCP or UDP also holds both ports. None otherwise.
// Always inline: handed back through memory, the view cost more than the
// parse, its fields stored narrow and loaded wide.
[[gnu::always_inline]] inline std::optional<guardPacket> parseGuardIPv4(std::span<const std::uint8_t> packet) {
  constexpr std::size_t kTCPChecksumOffset = 16;
  constexpr std::size_t kUDPChecksumOffset = 6;
  constexpr std::size_t kPortsLen = 4;
  auto ip = tun::ReadIPHeader(packet, tun::IHLCheck::kWithinPacket);
  if (!ip || ip->Version() != 4 || !ip->TotalLenHolds(0)) return std::nullopt;
  const std::uint8_t* p = packet.data();
  const std::uint16_t fragment = base::Uint16(p + 6);
  guardPacket g{
      .src = base::Uint32(p + tun::ipv4SourceOffset),
      .dst = base::Uint32(p + tun::ipv4DestinationOffset),
      .proto = p[9],
      .ipID = base::Uint16(p + 4),
      .firstFrag = (fragment & tun::ipv4FragmentOffsetMask) == 0,
      .moreFrag = (fragment & tun::ipv4MoreFragments) != 0,
  };
  if (!g.firstFrag || !isTCPOrUDP(g.proto)) return g;
  const std::size_t header = ip->HeaderLen();
  if (!ip->TotalLenHolds(kPortsLen)) return std::nullopt;
  g.sport = base::Uint16(p + header);
  g.dport = base::Uint16(p + header + 2);
  const std::size_t at = header + (g.proto == tun::ipProtoTCP ? kTCPChecksumOffset : kUDPChecksumOffset);
  if (ip->TotalLenHolds(at + 2 - header)) g.l4Checksum = at;
  return g;
}

// One address of a parsed packet to replace.
struct addressRewrite {
  std::size_t offset = 0;  // of the source or destination field
  std::uint32_t to = 0;
  std::size_t l4Checksum = 0;  // as in guardPacket; 0 leaves the transport header alone
  bool udp = false;            // a UDP checksum of 0 means none and stays 0
};

// Makes the rewrite on a packet that parseGuardIPv4 accepted with the
// offsets it gave.
void rewriteIPv4Addr(std::span<std::uint8_t> packet, const addressRewrite& rewrite);

}  // namespace tamrel::bridge
