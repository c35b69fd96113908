#include "cmd/tamrel-winclient/control/carrier_policy.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "base/netip.h"
#include "base/text.h"
#include "cmd/tamrel-winclient/control/lease_material.h"
#include "cmd/tamrel-winclient/control/member_session_time.h"

namespace tamrel::winclient {

namespace {

using nlohmann::json;

constexpr int kMaxPort = 65535;
constexpr std::size_t kMaxVersionLength = 48;
constexpr int kWSSPort = 443;

constexpr std::array<std::string_view, 4> kCarriers = {"unknown", "cn-mobile", "cn-unicom", "cn-telecom"};
constexpr std::string_view kFallbackNone = "none";
constexpr std::string_view kFallbackSameSession = "confirmed_data_plane_failure_same_session";
// The only carrier whose policy may put UDP before the secure WebSocket.
constexpr std::string_view kUDPCarrier = "cn-telecom";

base::Error refused(std::string_view text) { return base::NewError(std::string(text)); }

std::string textAt(const json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

// An integer, or a floating-point number without a fraction, equal to want.
bool isWholeNumber(const json& object, std::string_view key, std::int64_t want) {
  auto it = object.find(key);
  if (it == object.end()) return false;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>() == static_cast<std::uint64_t>(want);
  if (it->is_number_integer()) return it->get<std::int64_t>() == want;
  if (it->is_number_float()) return it->get<double>() == static_cast<double>(want);
  return false;
}

bool isAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isValidVersion(std::string_view version) {
  if (version.empty() || version.size() > kMaxVersionLength || !isAlnum(version.front())) return false;
  for (char c : version) {
    if (!isAlnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

bool isOneOf(std::string_view word, std::initializer_list<std::string_view> words) {
  for (std::string_view candidate : words) {
    if (word == candidate) return true;
  }
  return false;
}

base::Result<json> wssCandidate(const json& candidate) {
  std::string host = textAt(candidate, "host");
  if (host.empty()) return base::Fail(refused("carrier_policy wss 候选缺 host"));
  if (base::ParseAddr(host)) return base::Fail(refused("carrier_policy wss 候选 host 非 FQDN（IP 不收）"));
  if (!isWholeNumber(candidate, "port", kWSSPort)) return base::Fail(refused("carrier_policy wss 候选端口非 443"));
  auto path = candidate.find("path");
  if (path == candidate.end() || !path->is_string() || path->get<std::string>() != "/") {
    return base::Fail(refused("carrier_policy wss 候选 path 非 \"/\""));
  }
  return json{{"host", host}, {"port", kWSSPort}, {"protocol", "wss"}};
}

base::Result<json> udpCandidate(const json& candidate) {
  const auto invalidAddress = [] { return base::Fail(refused("carrier_policy udp 候选地址非法")); };
  std::string address = textAt(candidate, "address");
  std::size_t colon = address.rfind(':');
  if (colon == std::string::npos || colon == 0) return invalidAddress();
  std::string_view portText = std::string_view(address).substr(colon + 1);
  bool digitsOnly = std::all_of(portText.begin(), portText.end(), isDigit);
  int port = digitsOnly ? wirePort(json(std::string(portText))) : 0;
  if (port == 0) return base::Fail(refused("carrier_policy udp 候选端口非法"));
  std::string_view host = std::string_view(address).substr(0, colon);
  if (host.starts_with('[')) host.remove_prefix(1);
  if (host.ends_with(']')) host.remove_suffix(1);
  if (host.empty()) return invalidAddress();
  return json{{"host", std::string(host)}, {"port", port}, {"protocol", "udp"}};
}

}  // namespace

int wirePort(const json& value) {
  const auto inRange = [](std::int64_t port) { return port >= 1 && port <= kMaxPort ? static_cast<int>(port) : 0; };
  if (value.is_number_unsigned()) {
    auto port = value.get<std::uint64_t>();
    return port <= kMaxPort ? inRange(static_cast<std::int64_t>(port)) : 0;
  }
  if (value.is_number_integer()) return inRange(value.get<std::int64_t>());
  if (value.is_number_float()) {
    double port = std::trunc(value.get<double>());
    return port >= 1 && port <= kMaxPort ? static_cast<int>(port) : 0;
  }
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    std::int64_t port = 0;
    std::size_t digits = 0;
    // Stops counting once past the range, so a long run of digits cannot
    // wrap around into a valid port.
    for (; digits < text.size() && isDigit(text[digits]); ++digits) {
      if (port <= kMaxPort) port = port * 10 + (text[digits] - '0');
    }
    return digits == 0 ? 0 : inRange(port);
  }
  return 0;
}

base::Result<std::vector<EntryCandidate>> entryCandidatesFromCarrierPolicy(const json& policy,
                                                                         std::string_view leaseRef,
                                                                         base::WallTime now) {
  if (!policy.is_object()) return base::Fail(refused("carrier_policy 面在场但非法"));
  if (!isWholeNumber(policy, "schema", 1)) return base::Fail(refused("carrier_policy.schema 非法（须为 1）"));
  if (!isValidVersion(textAt(policy, "version"))) return base::Fail(refused("carrier_policy.version 非法"));
  std::string carrier = textAt(policy, "carrier");
  if (std::find(kCarriers.begin(), kCarriers.end(), carrier) == kCarriers.end()) {
    return base::Fail(refused("carrier_policy.carrier 非枚举"));
  }
  std::string policyLease = textAt(policy, "connection_lease_ref");
  if (policyLease.empty() || policyLease != leaseRef) {
    return base::Fail(refused("carrier_policy.connection_lease_ref 与本次租约不等"));
  }
  std::optional<base::WallTime> expiresAt = parseIssuedAt(textAt(policy, "expires_at"));
  if (!expiresAt || *expiresAt <= now) return base::Fail(refused("carrier_policy.expires_at 非未来时刻"));
  std::string fallback = textAt(policy, "fallback");
  if (!isOneOf(fallback, {kFallbackNone, kFallbackSameSession})) {
    return base::Fail(refused("carrier_policy.fallback 非法形"));
  }
  auto candidates = policy.find("candidates");
  if (candidates == policy.end() || !candidates->is_array() || candidates->empty()) {
    return base::Fail(refused("carrier_policy.candidates 缺失或空表（空候选＝显式拒拨）"));
  }

  json built = json::array();
  std::vector<std::string> kinds;
  for (const json& candidate : *candidates) {
    if (!candidate.is_object()) return base::Fail(refused("carrier_policy 候选条目非法"));
    std::string kind = textAt(candidate, "kind");
    if (kind.size() != 3 || !std::all_of(kind.begin(), kind.end(), isLetter)) {
      return base::Fail(refused("carrier_policy 候选 kind 非法"));
    }
    if (kind == "tcp") return base::Fail(refused("carrier_policy 候选 kind=tcp 显式拒拨（tcp 禁默认保能力）"));
    base::Result<json> entry = kind == "wss"   ? wssCandidate(candidate)
                               : kind == "udp" ? udpCandidate(candidate)
                                               : base::Fail(refused("carrier_policy 候选 kind 非法"));
    if (!entry) return base::Fail(entry.error());
    built.push_back(std::move(*entry));
    kinds.push_back(std::move(kind));
  }

  bool secureOnly = kinds == std::vector<std::string>{"wss"} && fallback == kFallbackNone;
  bool telecomUDPFirst = kinds == std::vector<std::string>{"udp", "wss"} && fallback == kFallbackSameSession &&
                         carrier == kUDPCarrier;
  if (!secureOnly && !telecomUDPFirst) {
    return base::Fail(refused("carrier_policy 候选矩阵形非法（仅 单wss+none 或 电信 udp+wss+confirmed 回退）"));
  }
  return parseEntryCandidatesWire(built);
}

}  // namespace tamrel::winclient
