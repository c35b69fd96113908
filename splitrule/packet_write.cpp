#include "splitrule/packet_write.h"

#include <algorithm>

#include "base/bytes.h"

namespace tamrel::splitrule {

namespace {

constexpr std::size_t kChecksumOffset = 10;
constexpr std::size_t kReplyHeaderLen = tun::ipv4MinHeaderLen;

void PutAddr(std::uint8_t* out, const base::Addr& addr) {
  auto bytes = addr.As4();
  std::copy(bytes.begin(), bytes.end(), out);
}

bool RewriteAddr(std::span<std::uint8_t> p, std::size_t offset, const base::Addr& addr) {
  if (!addr.Is4()) return false;
  auto ip = tun::ReadIPHeader(p, tun::IHLCheck::kMinimum);
  if (!ip || ip->Version() != 4 || ip->Protocol() != ipProtoUDP) return false;
  const std::size_t h = ip->HeaderLen();
  if (p.size() < h + tun::udpHeaderLen) return false;
  PutAddr(p.data() + offset, addr);
  base::PutUint16(p.data() + h + 6, 0);
  base::PutUint16(p.data() + kChecksumOffset, ipv4HeaderChecksum(p.first(h)));
  return true;
}

}  // namespace

std::uint16_t ipv4HeaderChecksum(PacketBytes header) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < header.size(); i += 2) {
    if (i != kChecksumOffset) sum += base::Uint16(header.data() + i);
  }
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

std::optional<std::vector<std::uint8_t>> buildIPv4UDPReply(const base::Addr& src, const base::Addr& dst,
                                                           std::uint16_t srcPort, std::uint16_t dstPort,
                                                           PacketBytes payload) {
  if (!src.Is4() || !dst.Is4()) return std::nullopt;
  const std::size_t total = kReplyHeaderLen + tun::udpHeaderLen + payload.size();
  if (total > ipv4MaxTotalLength) return std::nullopt;
  std::vector<std::uint8_t> p(total, 0);
  p[0] = 0x45;
  base::PutUint16(p.data() + 2, static_cast<std::uint16_t>(total));
  p[8] = ipv4ReplyTTL;
  p[9] = ipProtoUDP;
  PutAddr(p.data() + tun::ipv4SourceOffset, src);
  PutAddr(p.data() + tun::ipv4DestinationOffset, dst);
  base::PutUint16(p.data() + kReplyHeaderLen, srcPort);
  base::PutUint16(p.data() + kReplyHeaderLen + 2, dstPort);
  base::PutUint16(p.data() + kReplyHeaderLen + 4, static_cast<std::uint16_t>(tun::udpHeaderLen + payload.size()));
  std::copy(payload.begin(), payload.end(), p.begin() + kReplyHeaderLen + tun::udpHeaderLen);
  base::PutUint16(p.data() + kChecksumOffset, ipv4HeaderChecksum(std::span(p).first(kReplyHeaderLen)));
  return p;
}

bool rewriteIPv4UDPDst(std::span<std::uint8_t> packet, const base::Addr& addr) {
  return RewriteAddr(packet, tun::ipv4DestinationOffset, addr);
}

bool rewriteIPv4UDPSrc(std::span<std::uint8_t> packet, const base::Addr& addr) {
  return RewriteAddr(packet, tun::ipv4SourceOffset, addr);
}

}  // namespace tamrel::splitrule
