// Builders and in-place rewrites of IPv4 UDP datagrams for DNS steering: a
// reply datagram around a DNS message, and a new source or destination
// address with the header checksum recomputed. The UDP checksum is always
// left zero ("none"), which IPv4 allows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/netip.h"
#include "splitrule/packet_read.h"

namespace tamrel::splitrule {

inline constexpr std::uint8_t ipv4ReplyTTL = 64;
// The largest IPv4 datagram; a reply that would not fit is not built.
inline constexpr std::size_t ipv4MaxTotalLength = 65535;

// The RFC 791 checksum of an IPv4 header (a multiple of 4 bytes long),
// computed as if its checksum field (bytes 10-11) were zero.
std::uint16_t ipv4HeaderChecksum(PacketBytes header);

// An IPv4 UDP datagram from src:srcPort to dst:dstPort carrying payload, with
// a 20-byte header; none when either address is not IPv4 or the datagram
// would be longer than ipv4MaxTotalLength.
std::optional<std::vector<std::uint8_t>> buildIPv4UDPReply(const base::Addr& src, const base::Addr& dst,
                                                           std::uint16_t srcPort, std::uint16_t dstPort,
                                                           PacketBytes payload);

// Replace the destination (or source) address of an IPv4 UDP packet in
// place, zero its UDP checksum and recompute the header checksum over the
// whole header, options included. False, with the packet unchanged, when
// the packet is no IPv4 UDP packet or addr is not IPv4.
bool rewriteIPv4UDPDst(std::span<std::uint8_t> packet, const base::Addr& addr);
bool rewriteIPv4UDPSrc(std::span<std::uint8_t> packet, const base::Addr& addr);

}  // namespace tamrel::splitrule
