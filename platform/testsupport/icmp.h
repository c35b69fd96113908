// Test support: IPv4 ICMP echo packets, to answer and to send pings through a
// packet device.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tun/ip_header.h"

namespace tamrel::platform::testsupport {

using IPv4 = std::array<std::uint8_t, 4>;

inline constexpr std::uint8_t kIcmpEchoReply = 0;
inline constexpr std::uint8_t kIcmpEchoRequest = 8;
using tun::ipv4MinHeaderLen;

inline std::uint16_t InternetChecksum(std::span<const std::uint8_t> data) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) sum += (data[i] << 8) | data[i + 1];
  if (data.size() % 2) sum += data.back() << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

// Recomputes both checksums of an IPv4 ICMP packet with a 20-byte header.
inline void FixChecksums(std::vector<std::uint8_t>& packet) {
  packet[10] = packet[11] = 0;
  std::uint16_t ip = InternetChecksum({packet.data(), ipv4MinHeaderLen});
  packet[10] = static_cast<std::uint8_t>(ip >> 8);
  packet[11] = static_cast<std::uint8_t>(ip);
  packet[ipv4MinHeaderLen + 2] = packet[ipv4MinHeaderLen + 3] = 0;
  std::uint16_t icmp = InternetChecksum({packet.data() + ipv4MinHeaderLen, packet.size() - ipv4MinHeaderLen});
  packet[ipv4MinHeaderLen + 2] = static_cast<std::uint8_t>(icmp >> 8);
  packet[ipv4MinHeaderLen + 3] = static_cast<std::uint8_t>(icmp);
}

// An echo request from source to destination with payloadLen bytes.
inline std::vector<std::uint8_t> EchoRequest(IPv4 source, IPv4 destination, std::uint16_t sequence,
                                             std::size_t payloadLen = 56) {
  std::vector<std::uint8_t> packet(ipv4MinHeaderLen + 8 + payloadLen, 0);
  const std::size_t total = packet.size();
  packet[0] = 0x45;
  packet[2] = static_cast<std::uint8_t>(total >> 8);
  packet[3] = static_cast<std::uint8_t>(total);
  packet[8] = 64;  // TTL
  packet[9] = 1;   // ICMP
  std::copy(source.begin(), source.end(), packet.begin() + 12);
  std::copy(destination.begin(), destination.end(), packet.begin() + 16);
  packet[ipv4MinHeaderLen] = kIcmpEchoRequest;
  packet[ipv4MinHeaderLen + 4] = 0x12;
  packet[ipv4MinHeaderLen + 5] = 0x34;
  packet[ipv4MinHeaderLen + 6] = static_cast<std::uint8_t>(sequence >> 8);
  packet[ipv4MinHeaderLen + 7] = static_cast<std::uint8_t>(sequence);
  for (std::size_t i = 0; i < payloadLen; ++i) packet[ipv4MinHeaderLen + 8 + i] = static_cast<std::uint8_t>(i);
  FixChecksums(packet);
  return packet;
}

// The ICMP type of an IPv4 ICMP packet with a plain header, if it is one.
inline std::optional<std::uint8_t> IcmpType(std::span<const std::uint8_t> packet) {
  if (packet.size() < ipv4MinHeaderLen + 8 || packet[0] != 0x45 || packet[9] != 1) return std::nullopt;
  return packet[ipv4MinHeaderLen];
}

inline IPv4 Destination(std::span<const std::uint8_t> packet) {
  return {packet[16], packet[17], packet[18], packet[19]};
}

// Turns an echo packet into the opposite kind: addresses swapped, the type
// set, checksums fixed.
inline std::vector<std::uint8_t> Reflect(std::span<const std::uint8_t> packet, std::uint8_t type) {
  std::vector<std::uint8_t> out(packet.begin(), packet.end());
  for (int i = 0; i < 4; ++i) std::swap(out[12 + i], out[16 + i]);
  out[ipv4MinHeaderLen] = type;
  FixChecksums(out);
  return out;
}

}  // namespace tamrel::platform::testsupport
