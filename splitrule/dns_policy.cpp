#include "splitrule/dns_policy.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/netip.h"
#include "base/text.h"
#include "splitrule/rule.h"

namespace tamrel::splitrule {

namespace {

// The outside service that is always resolved like a domestic name: the
// public time-server pool, so the system clock can be set before any tunnel
// name resolves.
constexpr std::string_view dnsBuiltinFilterHost = "pool.ntp.org";

constexpr std::size_t kMaxFilterEntryLen = 254;
constexpr std::string_view kWildcard = "*.";
// What FormatDNSPolicyJSON gives should encoding fail.
constexpr std::string_view kEmptyPolicyJSON = R"({"nameservers":[],"fallback":[],"filter":[]})";

std::string_view WithoutTrailingDot(std::string_view s) {
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  return a.size() == b.size() && base::AsciiLower(a) == base::AsciiLower(b);
}

// One list key of the policy object; not present when the key is missing
// or null.
struct WireList {
  bool present = false;
  std::vector<std::string> items;
};

// The three optional lists of the wire form, so that a missing key is told
// from an empty list.
struct wireDNSPolicy {
  WireList nameservers, fallback, filter;
};

bool ReadList(const nlohmann::ordered_json& value, WireList& out) {
  if (value.is_null()) {
    out = {};
    return true;
  }
  if (!value.is_array()) return false;
  WireList list{.present = true, .items = {}};
  for (const auto& element : value) {
    if (!element.is_string()) return false;
    list.items.push_back(element.get<std::string>());
  }
  out = std::move(list);
  return true;
}

std::optional<wireDNSPolicy> ReadWire(std::string_view text) {
  auto doc = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return std::nullopt;
  wireDNSPolicy wire;
  if (doc.is_null()) return wire;
  if (!doc.is_object()) return std::nullopt;
  // In text order, so a later spelling of a key overrides an earlier one.
  for (const auto& [key, value] : doc.items()) {
    WireList* target = EqualFoldASCII(key, "nameservers") ? &wire.nameservers
                       : EqualFoldASCII(key, "fallback")  ? &wire.fallback
                       : EqualFoldASCII(key, "filter")    ? &wire.filter
                                                          : nullptr;
    if (target != nullptr && !ReadList(value, *target)) return std::nullopt;
  }
  return wire;
}

void AppendDistinct(std::vector<std::string>& out, std::string_view entry) {
  entry = base::TrimSpace(entry);
  if (entry.empty() || std::find(out.begin(), out.end(), entry) != out.end()) return;
  out.emplace_back(entry);
}

}  // namespace

DNSPolicy DefaultDNSPolicy() {
  return DNSPolicy{
      .Nameservers = {"223.5.5.5", "119.29.29.29"},
      .Fallback = {"8.8.8.8"},
      .Filter = {"*.lan", std::string(dnsBuiltinFilterHost)},
  };
}

bool dnsFilterEntryOK(std::string_view entry) {
  if (entry.empty() || entry.size() > kMaxFilterEntryLen) return false;
  if (entry.starts_with(kWildcard)) {
    if (entry.size() <= kWildcard.size()) return false;
    entry.remove_prefix(kWildcard.size());
  } else if (entry.find('*') != std::string_view::npos) {
    return false;
  }
  return ruleDomainOK(entry);
}

std::vector<std::string> cleanDNSServers(const std::vector<std::string>& servers, std::size_t limit) {
  std::vector<std::string> out;
  for (const auto& s : servers) {
    if (out.size() >= limit) break;
    std::string_view trimmed = base::TrimSpace(s);
    if (base::ParseAddr(trimmed)) out.emplace_back(trimmed);
  }
  return out;
}

std::vector<std::string> cleanDNSFilter(const std::vector<std::string>& filter) {
  std::vector<std::string> out;
  for (const auto& f : filter) {
    if (out.size() >= DNSFilterLimit) break;
    std::string entry = base::AsciiLower(base::TrimSpace(WithoutTrailingDot(f)));
    if (!entry.empty() && dnsFilterEntryOK(entry)) out.push_back(std::move(entry));
  }
  return out;
}

std::optional<DNSPolicy> ParseDNSPolicyJSON(std::string_view text) {
  if (base::TrimSpace(text).empty()) return std::nullopt;
  auto wire = ReadWire(text);
  if (!wire) return std::nullopt;
  DNSPolicy policy = DefaultDNSPolicy();
  if (wire->nameservers.present) {
    auto servers = cleanDNSServers(wire->nameservers.items, DNSNameserverLimit);
    if (!servers.empty()) policy.Nameservers = std::move(servers);
  }
  if (wire->fallback.present) {
    auto servers = cleanDNSServers(wire->fallback.items, DNSFallbackLimit);
    if (!servers.empty()) policy.Fallback = std::move(servers);
  }
  if (wire->filter.present) policy.Filter = cleanDNSFilter(wire->filter.items);
  return policy;
}

std::string FormatDNSPolicyJSON(const DNSPolicy* policy) {
  const DNSPolicy p = policy == nullptr ? DefaultDNSPolicy() : *policy;
  try {
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    doc["nameservers"] = p.Nameservers;
    doc["fallback"] = p.Fallback;
    doc["filter"] = p.Filter;
    return doc.dump();
  } catch (const nlohmann::json::exception&) {
    return std::string(kEmptyPolicyJSON);
  }
}

bool DNSPolicy::FilterMatch(std::string_view host) const {
  const std::string name = base::AsciiLower(WithoutTrailingDot(base::TrimSpace(host)));
  if (name.empty()) return false;
  for (const auto& entry : Filter) {
    if (entry.starts_with(kWildcard)) {
      std::string_view base = std::string_view(entry).substr(kWildcard.size());
      if (name == base || (name.size() > base.size() && name.ends_with(base) &&
                           name[name.size() - base.size() - 1] == '.')) {
        return true;
      }
    } else if (name == entry) {
      return true;
    }
  }
  return false;
}

std::vector<std::string> TunnelDNSServers(const std::vector<std::string>& sessionServers,
                                          std::string_view policyJSON) {
  std::vector<std::string> out;
  for (const auto& s : sessionServers) AppendDistinct(out, s);
  if (auto policy = ParseDNSPolicyJSON(policyJSON)) {
    for (const auto& s : policy->Nameservers) AppendDistinct(out, s);
    for (const auto& s : policy->Fallback) AppendDistinct(out, s);
  }
  return out;
}

}  // namespace tamrel::splitrule
