#include "transport/ip_packet.h"

#include <algorithm>
#include <array>

namespace tamrel::transport {

namespace {

constexpr std::size_t kIPv4MinHeader = 20;
constexpr std::size_t kIPv6Header = 40;

template <std::size_t N>
std::array<std::uint8_t, N> Take(std::span<const std::uint8_t> packet, std::size_t offset) {
  std::array<std::uint8_t, N> bytes;
  std::copy_n(packet.begin() + static_cast<std::ptrdiff_t>(offset), N, bytes.begin());
  return bytes;
}

}  // namespace

std::optional<IPPacketAddrs> parseIPPacket(std::span<const std::uint8_t> packet) {
  if (packet.empty()) return std::nullopt;
  int version = packet[0] >> 4;
  if (version == 4) {
    std::size_t header = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
    if (header < kIPv4MinHeader || header > packet.size()) return std::nullopt;
    return IPPacketAddrs{base::Addr::From4(Take<4>(packet, 12)), base::Addr::From4(Take<4>(packet, 16))};
  }
  if (version == 6 && packet.size() >= kIPv6Header) {
    return IPPacketAddrs{base::Addr::From16(Take<16>(packet, 8)), base::Addr::From16(Take<16>(packet, 24))};
  }
  return std::nullopt;
}

}  // namespace tamrel::transport
