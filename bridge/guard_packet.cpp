#include "bridge/guard_packet.h"

#include "bridge/checksum.h"

namespace tamrel::bridge {

namespace {

constexpr std::size_t kIPv4ChecksumOffset = 10;

void updateChecksumAt(std::uint8_t* field, std::uint32_t old_value, std::uint32_t new_value) {
  base::PutUint16(field, checksumReplace32(base::Uint16(field), old_value, new_value));
}

}  // namespace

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
