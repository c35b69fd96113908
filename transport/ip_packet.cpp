/*
 * Leaves the header checks to the tun parser and merely passes on its two addresses, or nothing on
 * rejection.
 */
#include "transport/ip_packet.h"

#include "tun/ip_header.h"

namespace tamrel::transport {

std::optional<IPPacketAddrs> parseIPPacket(std::span<const std::uint8_t> packet) {
  auto ip = tun::ReadIPHeader(packet, tun::IHLCheck::kWithinPacket);
  if (!ip) return std::nullopt;
  return IPPacketAddrs{ip->Source(), ip->Destination()};
}

}  // namespace tamrel::transport
