#include "splitrule/packet_write.h"

#include <algorithm>

#include "base/bytes.h"

namespace tamrel::splitrule {

namespace {

constexpr std::size_t kIPv4Header = 20;
constexpr std::size_t kUDPHeader = 8;
constexpr std::size_t kChecksumOffset = 10;
constexpr std::size_t kSrcOffset = 12;
constexpr std::size_t kDstOffset = 16;

void PutAddr(std::uint8_t* out, const base::Addr& addr) {
  auto bytes = addr.As4();
  std::copy(bytes.begin(), bytes.end(), out);
}

bool RewriteAddr(std::span<std::uint8_t> p, std::size_t offset, const base::Addr& addr) {
  if (p.size() < kIPv4Header + kUDPHeader || (p[0] >> 4) != 4 || !addr.Is4()) return false;
  const std::size_t h = static_cast<std::size_t>(p[0] & 0x0F) * 4;
  if (h < kIPv4Header || p.size() < h + kUDPHeader || p[9] != ipProtoUDP) return false;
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
  const std::size_t total = kIPv4Header + kUDPHeader + payload.size();
  if (total > ipv4MaxTotalLength) return std::nullopt;
  std::vector<std::uint8_t> p(total, 0);
  p[0] = 0x45;
  base::PutUint16(p.data() + 2, static_cast<std::uint16_t>(total));
  p[8] = ipv4ReplyTTL;
  p[9] = ipProtoUDP;
  PutAddr(p.data() + kSrcOffset, src);
  PutAddr(p.data() + kDstOffset, dst);
  base::PutUint16(p.data() + kIPv4Header, srcPort);
  base::PutUint16(p.data() + kIPv4Header + 2, dstPort);
  base::PutUint16(p.data() + kIPv4Header + 4, static_cast<std::uint16_t>(kUDPHeader + payload.size()));
  std::copy(payload.begin(), payload.end(), p.begin() + kIPv4Header + kUDPHeader);
  base::PutUint16(p.data() + kChecksumOffset, ipv4HeaderChecksum(std::span(p).first(kIPv4Header)));
  return p;
}

bool rewriteIPv4UDPDst(std::span<std::uint8_t> packet, const base::Addr& addr) {
  return RewriteAddr(packet, kDstOffset, addr);
}

bool rewriteIPv4UDPSrc(std::span<std::uint8_t> packet, const base::Addr& addr) {
  return RewriteAddr(packet, kSrcOffset, addr);
}

}  // namespace tamrel::splitrule
