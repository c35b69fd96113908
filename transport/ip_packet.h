// The little the endpoint needs to know about the IP packets it carries: their
// addresses, to audit the source of outgoing packets and to recognise an IP
// packet among the payloads the peer sends.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/netip.h"

namespace tamrel::transport {

struct IPPacketAddrs {
  base::Addr source;
  base::Addr destination;
};

// The addresses of an IPv4 packet (header length of 20 bytes or more, within
// the packet) or an IPv6 packet (40 bytes or more); none for anything else.
std::optional<IPPacketAddrs> parseIPPacket(std::span<const std::uint8_t> packet);

}  // namespace tamrel::transport
