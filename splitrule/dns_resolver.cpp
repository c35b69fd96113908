#include "splitrule/dns_resolver.h"

#include <algorithm>

#include "splitrule/udp_upstream.h"

namespace tamrel::splitrule {

const base::Error ErrDNSTunnelOnly = base::NewError("DNS requires node tunnel");

namespace {

constexpr std::size_t kDNSHeaderLen = 12;
constexpr std::uint8_t kQRBit = 0x80;

// Every nameserver and fallback resolver of the policy is one of servers.
bool policyWithinTunnel(const DNSPolicy& policy, const std::vector<base::Addr>& servers) {
  if (policy.Nameservers.empty() || policy.Fallback.empty()) return false;
  const auto inside = [&](const std::string& text) {
    auto addr = base::ParseAddr(text);
    return addr && std::find(servers.begin(), servers.end(), *addr) != servers.end();
  };
  return std::all_of(policy.Nameservers.begin(), policy.Nameservers.end(), inside) &&
         std::all_of(policy.Fallback.begin(), policy.Fallback.end(), inside);
}

// A server the tunnel can carry DNS to: a plain IPv4 unicast address in the
// public or private ranges.
bool tunnelServerOK(const base::Addr& a) {
  if (!a.Is4() || a.IsUnspecified() || a.IsLoopback() || a.IsLinkLocalUnicast() || a.IsMulticast()) return false;
  const std::uint8_t first = a.As4()[0];
  return first >= 1 && first <= 223;
}

}  // namespace

DNSResolver::DNSResolver(Controller& ctrl, std::shared_ptr<Upstream> upstream)
    : ctrl_(ctrl), upstream_(std::move(upstream)), policy_(DefaultDNSPolicy()) {}

DNSPolicy DNSResolver::Policy() const {
  std::lock_guard lock(mu_);
  return policy_;
}

std::string DNSResolver::PolicyJSON() const {
  const DNSPolicy p = Policy();
  return FormatDNSPolicyJSON(&p);
}

bool DNSResolver::SetPolicyJSON(std::string_view text) {
  auto parsed = ParseDNSPolicyJSON(text);
  if (!parsed) return false;
  std::lock_guard lock(mu_);
  if (!tunnelServers_.empty() && !policyWithinTunnel(*parsed, tunnelServers_)) return false;
  policy_ = std::move(*parsed);
  return true;
}

DNSGroupChoice DNSResolver::GroupFor(std::string_view host) {
  if (Policy().FilterMatch(host)) return {DNSGroupDomestic, "filter"};
  if (ctrl_.DecideHost(host) == Action::Direct) return {DNSGroupDomestic, "domestic"};
  return {DNSGroupFallback, "foreign"};
}

bool DNSResolver::RequireTunnelDNS(const std::vector<std::string>& servers) {
  if (servers.empty() || servers.size() > dnsTunnelServerLimit) return false;
  std::vector<base::Addr> set;
  for (const auto& text : servers) {
    auto addr = base::ParseAddr(text);
    if (!addr || !tunnelServerOK(*addr)) return false;
    if (std::find(set.begin(), set.end(), *addr) == set.end()) set.push_back(*addr);
  }
  {
    std::lock_guard lock(mu_);
    if (!policyWithinTunnel(policy_, set)) return false;
    tunnelServers_ = std::move(set);
  }
  ctrl_.decisions().advance();
  return true;
}

bool DNSResolver::TunnelDNSOnly() const {
  std::lock_guard lock(mu_);
  return !tunnelServers_.empty();
}

bool DNSResolver::tunnelDNSTarget(const base::Addr& addr) const {
  const base::Addr plain = addr.Unmap();
  std::lock_guard lock(mu_);
  return std::find(tunnelServers_.begin(), tunnelServers_.end(), plain) != tunnelServers_.end();
}

base::Result<std::vector<std::uint8_t>> DNSResolver::ExchangeDirect(std::span<const std::uint8_t> query) {
  std::vector<std::string> nameservers;
  {
    std::lock_guard lock(mu_);
    if (!tunnelServers_.empty()) return base::Fail(ErrDNSTunnelOnly);
    nameservers = policy_.Nameservers;
  }
  if (!upstream_) return base::Fail(ErrDNSServerNoAnswer);
  if (nameservers.empty()) nameservers = DefaultDNSPolicy().Nameservers;

  base::Error last = ErrDNSServerNoAnswer;
  for (const auto& server : nameservers) {
    auto response = upstream_->Exchange(server, query, dnsExchangeTimeout);
    if (!response) {
      last = response.error();
      continue;
    }
    const auto& r = *response;
    if (r.size() >= kDNSHeaderLen && query.size() >= kDNSHeaderLen && r[0] == query[0] &&
        r[1] == query[1] && (r[2] & kQRBit) != 0) {
      return response;
    }
    last = ErrDNSServerNoAnswer;
  }
  return base::Fail(last);
}

DNSResolver& DefaultDNSResolver() {
  static DNSResolver* const resolver = [] {
    auto upstream = NewUDPUpstreamWithOptions({});
    return new DNSResolver(DefaultController(), upstream ? std::move(*upstream) : nullptr);
  }();
  return *resolver;
}

}  // namespace tamrel::splitrule
