#include "cmd/tamrel-winclient/control/lease_material.h"

#include <array>
#include <utility>

#include "base/text.h"
#include "bridge/entry_candidates.h"
#include "cmd/tamrel-winclient/clientcore/fail_makers.h"
#include "cmd/tamrel-winclient/control/carrier_policy.h"
#include "cmd/tamrel-winclient/control/member_session_time.h"
#include "splitrule/rules_json.h"

namespace tamrel::winclient {

namespace {

using nlohmann::json;

std::string textAt(const json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

// A text as it is, any other value in its JSON form.
std::string plainText(const json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::vector<std::string> trimmedTexts(const json& list) {
  std::vector<std::string> texts;
  if (!list.is_array()) return texts;
  for (const json& item : list) {
    std::string text(base::TrimSpace(plainText(item)));
    if (!text.empty()) texts.push_back(std::move(text));
  }
  return texts;
}

std::vector<std::string> dnsServersOf(const json& object) {
  std::vector<std::string> servers;
  auto list = object.find("dns_servers");
  if (list == object.end() || !list->is_array()) return servers;
  for (const json& item : *list) {
    if (item.is_string() && !item.get_ref<const std::string&>().empty()) servers.push_back(item.get<std::string>());
  }
  return servers;
}

}  // namespace

base::Result<std::vector<EntryCandidate>> parseEntryCandidatesWire(const json& value) {
  auto parsed = bridge::ParseEntryCandidatesJSON(value.dump(-1, ' ', false, json::error_handler_t::replace));
  if (!parsed) return base::Fail(parsed.error());
  std::vector<EntryCandidate> candidates;
  candidates.reserve(parsed->size());
  for (bridge::EntryCandidate& entry : *parsed) {
    candidates.push_back({.Host = std::move(entry.Host), .Port = entry.Port, .Protocol = std::move(entry.Protocol)});
  }
  return candidates;
}

base::Result<std::vector<EntryCandidate>> entryCandidatesFromMaterial(const json& object, std::string_view leaseRef,
                                                                    base::WallTime now) {
  if (auto policy = object.find("carrier_policy"); policy != object.end()) {
    return entryCandidatesFromCarrierPolicy(*policy, leaseRef, now);
  }
  if (auto list = object.find("entry_candidates"); list != object.end()) return parseEntryCandidatesWire(*list);
  return std::vector<EntryCandidate>{};
}

std::string parseSplitRulesWire(const json& value) {
  if (!value.is_array()) return "";
  return splitrule::StringsJSON(trimmedTexts(value));
}

std::string parseDNSPolicyWire(const json& value) {
  if (!value.is_object()) return "";
  json policy = json::object();
  for (std::string_view key : {"fallback", "filter", "nameservers"}) {
    auto list = value.find(key);
    policy[std::string(key)] = list == value.end() ? std::vector<std::string>{} : trimmedTexts(*list);
  }
  try {
    return policy.dump();
  } catch (const json::exception&) {
    return "";
  }
}

base::Result<LeaseMaterial> materialFromResolved(const json& object, std::string_view leaseRef, base::WallTime now) {
  if (std::string status = textAt(object, "status"); !status.empty() && status != "active") {
    return base::Fail(failLeaseDenied(textAt(object, "denied_reason")).AsError());
  }
  LeaseMaterial material;
  material.ServerAddr = textAt(object, "server_addr");
  material.PSK = textAt(object, "psk");
  material.DNSServers = dnsServersOf(object);
  material.RouteLabel = textAt(object, "route_label");
  material.ReportURL = textAt(object, "report_url");
  material.LeaseRef = std::string(leaseRef);
  if (auto rules = object.find("split_rules"); rules != object.end()) material.SplitRulesJSON = parseSplitRulesWire(*rules);
  if (auto policy = object.find("dns_policy"); policy != object.end()) material.DNSPolicyJSON = parseDNSPolicyWire(*policy);
  if (auto policy = object.find("carrier_policy"); policy != object.end() && policy->is_object()) {
    material.PolicySession = true;
    material.PolicyCarrier = textAt(*policy, "carrier");
    material.PolicyExpiresAt = parseIssuedAt(textAt(*policy, "expires_at")).value_or(base::WallTime{});
  }

  auto candidates = entryCandidatesFromMaterial(object, leaseRef, now);
  if (!candidates) {
    return base::Fail(failInternal("resolve entry_candidates 格式无效：" + candidates.error().Message()).AsError());
  }
  material.EntryCandidates = std::move(*candidates);
  if (material.ServerAddr.empty() || material.PSK.empty()) {
    return base::Fail(failInternal("resolve 响应缺 server_addr / psk").AsError());
  }
  return material;
}

}  // namespace tamrel::winclient
