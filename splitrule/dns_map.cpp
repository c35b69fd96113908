#include "splitrule/dns_map.h"

namespace tamrel::splitrule {

DNSMap::DNSMap(const base::Clock& clock, RuleSnapshotFunc ruleSnapshot)
    : now_(clock), ruleSnapshot_(std::move(ruleSnapshot)) {}

int DNSMap::ObservePacket(std::span<const std::uint8_t>) { return 0; }
int DNSMap::ObserveDNSMessage(std::span<const std::uint8_t>) { return 0; }
void DNSMap::Touch(const base::Addr&) {}
bool DNSMap::hasMapping(const base::Addr&) { return false; }
bool DNSMap::sharedWithTunnel(const base::Addr&, const HostTunnelFunc&, const Engine*) { return false; }
ExemptionGuards DNSMap::exemptionGuards(const Engine*) { return {}; }
std::vector<std::string> DNSMap::DomainsFor(const base::Addr&) { return {}; }
std::vector<base::Addr> DNSMap::LookupIPs(std::string_view) { return {}; }
std::vector<base::Addr> DNSMap::DirectIPs(const Engine&) { return {}; }
void DNSMap::SetTunnelDomainFunc(HostTunnelFunc tunnelDomain) {
  std::lock_guard lock(mu_);
  tunnelDomain_ = std::move(tunnelDomain);
}

}  // namespace tamrel::splitrule
