#include "cmd/tamrel-winclient/winnet/exempt_routes.h"

#include <algorithm>
#include <set>

#include "base/netip.h"
#include "base/text.h"
#include "cmd/tamrel-winclient/session/connect_errors.h"
#include "cmd/tamrel-winclient/session/pin_host.h"
#include "cmd/tamrel-winclient/winnet/owned_route.h"
#include "splitrule/controller.h"
#include "splitrule/dns_policy.h"

namespace tamrel::winclient {

namespace {

// Shorter tunnel routes are the default takeover, which never hides an
// exemption.
constexpr int minFilteringTunnelBits = 2;

std::optional<base::Prefix> parseIPv4Prefix(std::string_view text) {
  auto prefix = base::ParsePrefix(base::TrimSpace(text));
  if (!prefix || !prefix->Address().Is4()) return std::nullopt;
  return prefix->Masked();
}

std::string hostPrefix(const base::Addr& addr) { return addr.String() + "/32"; }

}  // namespace

std::vector<std::string> normalizeExemptCIDRs(const std::vector<std::string>& texts) {
  std::set<std::string> out;
  for (const auto& text : texts) {
    if (auto prefix = parseIPv4Prefix(text)) out.insert(prefix->String());
  }
  return {out.begin(), out.end()};
}

std::vector<std::string> filterExemptVsTunnels(const std::vector<std::string>& exempt,
                                               const std::vector<std::string>& tunnelRoutes) {
  std::vector<base::Prefix> tunnels;
  for (const auto& route : tunnelRoutes) {
    auto prefix = parseIPv4Prefix(route);
    if (prefix && prefix->Bits() >= minFilteringTunnelBits) tunnels.push_back(*prefix);
  }
  std::vector<std::string> kept;
  for (const auto& entry : exempt) {
    auto prefix = parseIPv4Prefix(entry);
    if (!prefix) continue;
    const bool covered = std::any_of(tunnels.begin(), tunnels.end(), [&](const base::Prefix& tunnel) {
      return tunnel.Bits() <= prefix->Bits() && tunnel.Contains(prefix->Address());
    });
    if (!covered) kept.push_back(entry);
  }
  return kept;
}

std::vector<std::string> exemptRouteWantSet(const sessionDNSPolicy& holder,
                                            const std::optional<std::vector<std::string>>& dnsLockTargets) {
  std::vector<std::string> entries = splitrule::DefaultController().ExemptCIDRs();
  if (dnsLockTargets) {
    // The tunnel DNS servers must never be routed past the tunnel.
    std::set<std::string> targetHosts;
    for (const auto& target : *dnsLockTargets) {
      auto addr = base::ParseAddr(base::TrimSpace(target));
      if (addr && addr->Unmap().Is4()) targetHosts.insert(hostPrefix(addr->Unmap()));
    }
    std::vector<std::string> kept;
    for (const auto& entry : entries) {
      auto prefix = parseIPv4Prefix(entry);
      if (prefix && !(prefix->IsSingleIP() && targetHosts.contains(prefix->String()))) kept.push_back(entry);
    }
    return normalizeExemptCIDRs(kept);
  }
  auto policy = splitrule::ParseDNSPolicyJSON(holder.DNSPolicyJSON());
  if (policy) {
    // The policy's resolvers are reached directly.
    for (const auto& server : policy->Nameservers) {
      auto addr = base::ParseAddr(base::TrimSpace(server));
      if (addr && addr->Is4()) entries.push_back(hostPrefix(*addr));
    }
  }
  return normalizeExemptCIDRs(entries);
}

base::Error winRuntime::syncExemptRoutes(const std::vector<std::string>& wanted,
                                         const std::vector<std::string>& tunnelRoutes, std::int64_t metric) {
  const std::vector<std::string> wantedList = filterExemptVsTunnels(normalizeExemptCIDRs(wanted), tunnelRoutes);
  // The pin route belongs to the session's route plan, never to the sync.
  const std::string pinPrefix = pinHost(st.PinServer) + "/32";
  auto physical = [&](const ownedWinRoute& route) {
    return route.Index == st.PinNetwork.Index && route.Gateway == st.PinNetwork.Gateway;
  };
  std::set<std::string> physicalPrefixes;
  for (const auto& route : st.OwnedRoutes) {
    if (physical(route)) physicalPrefixes.insert(route.Prefix);
  }

  std::set<std::string> wantedSet;
  std::vector<ownedWinRoute> plan;
  for (const auto& prefix : wantedList) {
    if (prefix == pinPrefix) continue;
    wantedSet.insert(prefix);
    if (physicalPrefixes.contains(prefix)) continue;
    auto route = ownedRoute(prefix, st.PinNetwork.Gateway, st.PinNetwork.Index, metric);
    if (!route) return route.error();
    plan.push_back(*route);
  }
  if (base::Error err = addRoutes(plan)) return err;

  std::vector<ownedWinRoute> stale;
  for (auto it = st.OwnedRoutes.rbegin(); it != st.OwnedRoutes.rend(); ++it) {
    if (physical(*it) && it->Prefix != pinPrefix && !wantedSet.contains(it->Prefix)) stale.push_back(*it);
  }
  if (base::Error err = removeRoutes(stale)) return err;

  st.ExemptRoutes = wantedList;
  if (ops.save) {
    if (base::Error err = ops.save(dir, st)) return err;
  }
  splitrule::DefaultController().MarkRoutesApplied(st.ExemptRoutes);
  return {};
}

splitrule::RouteApplier exemptRouteApplier(exemptRouteSession session) {
  return [session = std::move(session)]() -> base::Error {
    if (session.teardownBegan.load()) return errWinDisconnect;
    std::lock_guard lock(session.routeSyncLock);
    // Teardown may have begun while this run waited for the lock.
    if (session.teardownBegan.load()) return errWinDisconnect;
    const std::vector<std::string> wanted = exemptRouteWantSet(session.holder, session.dnsLockTargets);
    return session.runtime.syncExemptRoutes(wanted, session.tunnelRoutes, session.metric);
  };
}

}  // namespace tamrel::winclient
