#include "cmd/tamrel-winclient/winnet/split_material.h"

#include "base/netip.h"
#include "base/text.h"
#include "splitrule/controller.h"
#include "splitrule/rules_json.h"

namespace tamrel::winclient {

namespace {

// Routes of these lengths are the default takeover's halves, never a
// destination of their own.
constexpr int maxTakeoverBits = 1;

}  // namespace

const base::Error errSplitRulesRejected = base::NewError("tamrel/winclient: split rules rejected");
const base::Error errDNSPolicyRejected = base::NewError("tamrel/winclient: DNS policy rejected");

base::Error applySplitMaterial(sessionDNSPolicy& holder, const LeaseMaterial& material) {
  const std::string_view rules = base::TrimSpace(material.SplitRulesJSON);
  if (!rules.empty()) {
    auto lines = splitrule::ParseRulesJSON(rules);
    if (!lines || !splitrule::DefaultController().SetRemoteRules(*lines)) return errSplitRulesRejected;
  }
  const std::string_view policy = base::TrimSpace(material.DNSPolicyJSON);
  if (!policy.empty() && !holder.SetDNSPolicy(policy)) return errDNSPolicyRejected;
  return {};
}

void resetSplitMaterial(const std::vector<sessionDNSPolicy*>& holders) {
  splitrule::Controller& controller = splitrule::DefaultController();
  controller.SetRouteApplier(nullptr);
  controller.SetLocalAddrs({});
  controller.SetTunnelPrefixes({});
  controller.ResetRules();
  for (sessionDNSPolicy* holder : holders) {
    if (holder) holder->ResetDNSPolicy();
  }
}

void applySplitTunnelRoutes(const std::vector<std::string>& configuredRoutes) {
  std::vector<base::Prefix> prefixes;
  for (const auto& route : configuredRoutes) {
    auto prefix = base::ParsePrefix(base::TrimSpace(route));
    if (prefix) prefixes.push_back(*prefix);
  }
  splitrule::DefaultController().SetTunnelPrefixes(prefixes);
}

std::pair<std::vector<wintun::SetupCommand>, std::vector<wintun::SetupCommand>> partitionDNSCommands(
    const std::vector<wintun::SetupCommand>& commands) {
  std::pair<std::vector<wintun::SetupCommand>, std::vector<wintun::SetupCommand>> parts;
  for (const auto& command : commands) {
    std::string joined;
    for (std::size_t i = 0; i < command.Args.size(); ++i) {
      if (i > 0) joined += ' ';
      joined += command.Args[i];
    }
    (joined.find("dnsservers") != std::string::npos ? parts.second : parts.first).push_back(command);
  }
  return parts;
}

bool hasDefaultTakeover(const std::vector<std::string>& routes) {
  for (const auto& route : routes) {
    auto prefix = base::ParsePrefix(base::TrimSpace(route));
    if (prefix && prefix->Address().Is4() && prefix->Bits() <= maxTakeoverBits) return true;
  }
  return false;
}

}  // namespace tamrel::winclient
