// The DNS resolver: holds the DNS policy, assigns each queried name to a
// resolver group, carries the tunnel-only switch, and makes the direct
// exchanges outside the tunnel. One serves the process (DefaultDNSResolver);
// each bridge session makes its own.
#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/netip.h"
#include "splitrule/controller.h"
#include "splitrule/dns_policy.h"
#include "splitrule/dns_upstream.h"

namespace tamrel::splitrule {

// "DNS requires node tunnel": a direct exchange was asked for while
// tunnel-only DNS is on.
extern const base::Error ErrDNSTunnelOnly;

// Most tunnel DNS servers RequireTunnelDNS takes.
inline constexpr std::size_t dnsTunnelServerLimit = 32;

struct DNSGroupChoice {
  DNSGroup group = DNSGroupDomestic;
  std::string_view reason;  // "filter", "domestic" or "foreign"
};

class DNSResolver {
 public:
  // upstream may be null: then every direct exchange fails.
  DNSResolver(Controller& ctrl, std::shared_ptr<Upstream> upstream);
  DNSResolver(const DNSResolver&) = delete;
  DNSResolver& operator=(const DNSResolver&) = delete;

  // A copy of the current policy.
  DNSPolicy Policy() const;
  // False, with the old policy kept, when the text does not parse or, with
  // tunnel-only DNS on, names a resolver outside the tunnel servers.
  bool SetPolicyJSON(std::string_view text);
  std::string PolicyJSON() const;

  DNSGroupChoice GroupFor(std::string_view host);

  // Switches tunnel-only DNS on with 1 to 32 public-range IPv4 servers that
  // cover every resolver of the policy; false, with nothing changed,
  // otherwise. Nothing switches it off again.
  bool RequireTunnelDNS(const std::vector<std::string>& servers);
  bool TunnelDNSOnly() const;
  bool tunnelDNSTarget(const base::Addr& addr) const;

  // Asks the policy's nameservers in order, dnsExchangeTimeout each, and
  // gives the first answer that carries the query's ID.
  base::Result<std::vector<std::uint8_t>> ExchangeDirect(std::span<const std::uint8_t> query);

  Controller& ctrl() const { return ctrl_; }
  Upstream* upstream() const { return upstream_.get(); }

 private:
  Controller& ctrl_;
  const std::shared_ptr<Upstream> upstream_;
  mutable std::mutex mu_;  // guards policy_ and tunnelServers_
  DNSPolicy policy_;
  std::vector<base::Addr> tunnelServers_;  // empty: tunnel-only DNS off
};

// The process's resolver over DefaultController, with a direct upstream of
// its own (none when its socket could not be made). Made on first use and
// never destroyed.
DNSResolver& DefaultDNSResolver();

}  // namespace tamrel::splitrule
