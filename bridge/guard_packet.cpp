#include "bridge/guard_packet.h"

#include "base/bytes.h"
#include "bridge/checksum.h"
#include "tun/ip_header.h"

namespace tamrel::bridge {

namespace {

constexpr std::size_t kIPv4ChecksumOffset = 10;
constexpr std::size_t kTCPChecksumOffset = 16;
constexpr std::size_t kUDPChecksumOffset = 6;
constexpr std::size_t kPortsLen = 4;

void updateChecksumAt(std::uint8_t* field, std::uint32_t old_value, std::uint32_t new_value) {
  base::PutUint16(field, checksumReplace32(base::Uint16(field), old_value, new_value));
}

}  // namespace

std::optional<guardPacket> parseGuardIPv4(std::span<const std::uint8_t> packet) {
  auto ip = tun::ReadIPHeader(packet, tun::IHLCheck::kWithinPacket);
  if (!ip || ip->Version() != 4 || !ip->TotalLenHolds(0)) return std::nullopt;
  const std::uint8_t* p = packet.data();
  guardPacket g{
      .src = base::Uint32(p + tun::ipv4SourceOffset),
      .dst = base::Uint32(p + tun::ipv4DestinationOffset),
      .proto = ip->Protocol(),
      .ipID = base::Uint16(p + 4),
      .firstFrag = !ip->IsLaterFragment(),
      .moreFrag = (base::Uint16(p + 6) & tun::ipv4MoreFragments) != 0,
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

void rewriteIPv4Addr(std::span<std::uint8_t> packet, const addressRewrite& rewrite) {
  std::uint8_t* p = packet.data();
  const std::uint32_t from = base::Uint32(p + rewrite.offset);
  base::PutUint32(p + rewrite.offset, rewrite.to);
  updateChecksumAt(p + kIPv4ChecksumOffset, from, rewrite.to);
  if (rewrite.l4Checksum == 0) return;
  std::uint8_t* sum = p + rewrite.l4Checksum;
  if (rewrite.udp && base::Uint16(sum) == 0) return;
  updateChecksumAt(sum, from, rewrite.to);
  // 0 is how UDP says "no checksum"; its one's-complement twin 0xFFFF
  // verifies the same for both protocols.
  if (base::Uint16(sum) == 0) base::PutUint16(sum, 0xFFFF);
}

}  // namespace tamrel::bridge
