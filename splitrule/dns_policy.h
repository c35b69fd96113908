// The DNS policy: which resolvers answer which names. Domestic names go to
// the "nameservers", names the split rules send through the tunnel to the
// "fallback" resolvers, and "filter" names are always treated as domestic.
// It arrives as a small JSON object and is cleaned and bounded here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamrel::splitrule {

inline constexpr std::size_t DNSNameserverLimit = 8;
inline constexpr std::size_t DNSFallbackLimit = 8;
inline constexpr std::size_t DNSFilterLimit = 64;

using DNSGroup = std::uint8_t;
// Answered from the nameservers (directly, or through the tunnel when
// tunnel-only DNS is on).
inline constexpr DNSGroup DNSGroupDomestic = 0;
// Sent through the tunnel to the first fallback resolver.
inline constexpr DNSGroup DNSGroupFallback = 1;

struct DNSPolicy {
  std::vector<std::string> Nameservers;  // resolver addresses as text, preferred first
  std::vector<std::string> Fallback;     // resolver addresses as text
  std::vector<std::string> Filter;       // "name" or "*.name", lower case

  // Whether host falls under the filter: "*.D" matches D and every name
  // under it, any other entry only the identical name.
  bool FilterMatch(std::string_view host) const;

  bool operator==(const DNSPolicy&) const = default;
};

// The built-in policy, used wherever none is given and as the starting point
// of every parse.
DNSPolicy DefaultDNSPolicy();

// A policy read from JSON, starting from the default: keys are matched
// without regard to case, a null key counts as missing, empty or unusable
// server lists keep the defaults. None for text that is not a JSON object of
// string lists.
std::optional<DNSPolicy> ParseDNSPolicyJSON(std::string_view text);

// Compact JSON with the keys "nameservers", "fallback", "filter" in that
// order; null means the default policy.
std::string FormatDNSPolicyJSON(const DNSPolicy* policy);

bool dnsFilterEntryOK(std::string_view entry);
// Trimmed entries that parse as IP addresses, at most limit of them.
std::vector<std::string> cleanDNSServers(const std::vector<std::string>& servers, std::size_t limit);
// Entries without one trailing dot, trimmed and lowered, that pass the entry
// test; at most DNSFilterLimit of them.
std::vector<std::string> cleanDNSFilter(const std::vector<std::string>& filter);

// The session's DNS servers followed by the policy's nameservers and
// fallback resolvers: trimmed, without empty entries or repeated texts.
std::vector<std::string> TunnelDNSServers(const std::vector<std::string>& sessionServers,
                                          std::string_view policyJSON);

}  // namespace tamrel::splitrule
