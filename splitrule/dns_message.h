// Readers of DNS wire messages: compressed names, the address answers of a
// response followed through its CNAME chain, the first question of a query or
// of a response, and the DNS payload of an IP packet. Pure functions over the
// bytes; malformed input fails and is never read past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/netip.h"
#include "splitrule/packet_read.h"

namespace tamrel::splitrule {

using DNSBytes = std::span<const std::uint8_t>;

// Most compression-pointer jumps followed while reading one name.
inline constexpr int dnsMaxNameJumps = 16;
// Most wire bytes of one name (its labels with their length bytes and the
// closing zero byte), as DNS itself defines it.
inline constexpr std::size_t dnsMaxNameWireBytes = 255;

inline constexpr std::size_t dnsHeaderLen = 12;
// The type and class after a question's name.
inline constexpr std::size_t dnsQuestionFixedLen = 4;

inline constexpr std::uint16_t dnsTypeA = 1;
inline constexpr std::uint16_t dnsTypeCNAME = 5;
inline constexpr std::uint16_t dnsTypeAAAA = 28;
inline constexpr std::uint16_t dnsTypeOPT = 41;
inline constexpr std::uint16_t dnsClassIN = 1;

struct dnsName {
  std::string name;  // labels joined with ".", ASCII lower case, no trailing dot
  std::size_t next;  // offset after the name where it was first met
};

// The name at offset; none when it is malformed (outside the message, a
// reserved label type, more than 16 jumps, longer than 255 wire bytes, or a
// label holding "." or a zero byte).
std::optional<dnsName> dnsReadName(DNSBytes message, std::size_t offset);

struct dnsAnswer {
  base::Addr ip;
  std::uint32_t ttl = 0;
  bool operator==(const dnsAnswer&) const = default;
};

struct dnsResponse {
  std::string question;
  // The A and AAAA answers of the name the question's CNAME chain ends at,
  // in message order, each with the smallest TTL along the chain.
  std::vector<dnsAnswer> answers;
};

// A successful (RCODE 0, not truncated) response to one IN question.
std::optional<dnsResponse> parseDNSMessage(DNSBytes message);

struct dnsQuery {
  std::string name;
  std::uint16_t qtype = 0;
  std::size_t end = 0;  // offset after the first question
};

// The first question of a query.
std::optional<dnsQuery> parseDNSQuery(DNSBytes message);

struct dnsQueryResponse {
  std::string name;
  std::uint16_t id = 0;
  std::size_t end = 0;  // offset after the first question
};

// The first question of a response, whatever its opcode, TC or RCODE.
std::optional<dnsQueryResponse> parseDNSQueryResponse(DNSBytes message);

// The DNS message inside an IPv4 or IPv6 packet carrying UDP from or to port
// 53 (a view into packet, not a copy); none for anything else. The IPv4
// total length is not looked at, and a UDP length past the packet is cut at
// its end.
std::optional<DNSBytes> PacketDNSPayload(DNSBytes packet);

// The same packet's endpoints, the payload being its DNS message as
// PacketDNSPayload gives it.
std::optional<udpDatagram> PacketDNSDatagram(DNSBytes packet);

}  // namespace tamrel::splitrule
