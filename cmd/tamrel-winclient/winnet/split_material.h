// The split-tunnelling material of a lease in force for one connect attempt:
// the remote rules in the process's split controller, the DNS policy in the
// session, the configured tunnel routes the split filter lets through, and
// which setup commands change DNS.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "cmd/tamrel-winclient/clientcore/config.h"
#include "wintun/setup_commands.h"

namespace tamrel::winclient {

// "tamrel/winclient: split rules rejected", "tamrel/winclient: DNS policy
// rejected"
extern const base::Error errSplitRulesRejected;
extern const base::Error errDNSPolicyRejected;

// The session's DNS policy as the bridge's session keeps it.
class sessionDNSPolicy {
 public:
  virtual ~sessionDNSPolicy() = default;
  virtual std::string DNSPolicyJSON() const = 0;
  virtual void ResetDNSPolicy() = 0;
  // False, with nothing changed, when the text is refused.
  virtual bool SetDNSPolicy(std::string_view text) = 0;
};

// The lease's remote rules into the default controller (all or nothing),
// then its DNS policy into holder; rules that are refused stop before the
// policy is looked at.
base::Error applySplitMaterial(sessionDNSPolicy& holder, const LeaseMaterial& material);

// The default controller back to its built-in state (no route applier, no
// local addresses, no tunnel routes, built-in rules), then each holder's
// policy reset.
void resetSplitMaterial(const std::vector<sessionDNSPolicy*>& holders = {});

// The configured tunnel routes to the default controller: a destination
// inside one reaches the tunnel even where the rules send it direct, since
// no exemption route is ever made inside one.
void applySplitTunnelRoutes(const std::vector<std::string>& configuredRoutes);

// (other commands, DNS commands), each in input order.
std::pair<std::vector<wintun::SetupCommand>, std::vector<wintun::SetupCommand>> partitionDNSCommands(
    const std::vector<wintun::SetupCommand>& commands);

// Whether some entry is an IPv4 prefix of length 0 or 1.
bool hasDefaultTakeover(const std::vector<std::string>& routes);

}  // namespace tamrel::winclient
