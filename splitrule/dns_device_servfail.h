// The SERVFAIL answer the DNS steering device gives the system when it
// cannot get a real one: the query's header and first question, nothing more.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tamrel::splitrule {

// QR, RD and RA set, opcode 0, RCODE 2 (SERVFAIL).
inline constexpr std::uint16_t dnsServfailFlags = 0x8182;

// The SERVFAIL answer of query: its ID and first question, one question
// counted and no records; none when query does not read as a query.
std::optional<std::vector<std::uint8_t>> dnsFailResponse(std::span<const std::uint8_t> query);

}  // namespace tamrel::splitrule
