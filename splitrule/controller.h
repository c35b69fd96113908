// The split controller: the one owner of split-tunnelling state in the
// process. It holds the rule engine in force, the DNS-learned address map,
// the route gate and the adapter's own source addresses, and from them
// decides hosts and addresses, plans the exemption routes and guards sources.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/netip.h"
#include "splitrule/decision_generation.h"
#include "splitrule/dns_map.h"
#include "splitrule/engine.h"
#include "splitrule/route_gate.h"

namespace tamrel::splitrule {

// A DecideIP answer and how long it stands: while the decision generation
// stays where it was read before the answer was taken, the address is
// decided the same way at every time before until, provided each reuse of
// a mapped address touches it as DecideIP would.
struct standingDecision {
  Action action = Action::Tunnel;
  bool mapped = false;
  base::SteadyTime until{};
};

class Controller {
 public:
  // clock: none means the real clocks. syncTimeout is exemptSyncTimeout
  // outside tests.
  explicit Controller(const base::Clock* clock = nullptr,
                      std::chrono::nanoseconds syncTimeout = exemptSyncTimeout);
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // True when the lines were accepted whole and are now in force; false,
  // with nothing changed, for more than MaxRules lines or a rejected line.
  bool SetRemoteRules(const std::vector<std::string>& lines);
  // The built-in rule set is in force again.
  void ResetRules();

  Action DecideHost(std::string_view host);
  Action DecideIP(const base::Addr& addr);
  // The same at the time now of this controller's clock (Now), for a caller
  // that has read it once for the packet already.
  Action DecideIP(const base::Addr& addr, base::SteadyTime now);

  // DecideIP at now, for a caller that keeps answers between packets.
  standingDecision decideIPStanding(const base::Addr& addr, base::SteadyTime now);
  // What DecideIP does to the map besides deciding, for a reuse of a
  // standing decision whose address is mapped.
  void touchDecided(const base::Addr& addr, base::SteadyTime now) { dns_.Touch(addr, now); }
  // Moves on every change that can alter DecideIP, SourceAllowed or the
  // tunnel DNS servers of a resolver over this controller.
  decisionGeneration& decisions() { return decisions_; }

  // The controller's clock, shared with its DNS map and route gate.
  base::SteadyTime Now() const { return clock_.Now(); }
  const base::Clock& clock() const { return clock_; }

  // The CIDR texts to route past the tunnel, in byte order: the direct
  // blocks with every address that must stay in the tunnel cut out, and the
  // learned direct addresses that are not held. Empty while the DNS map may
  // have lost live entries.
  std::vector<std::string> ExemptCIDRs();

  // The adapter's own source addresses; an empty list (or one without a
  // valid address) turns the guard off.
  void SetLocalAddrs(const std::vector<base::Addr>& addrs);
  // True for every address while the guard is off.
  bool SourceAllowed(const base::Addr& addr) const;
  // Whether the guard is on: some source addresses are not allowed.
  bool LocalSourceGuardActive() const;

  // The session's configured tunnel routes: a destination inside one reaches
  // the tunnel even when the rules send it direct, since no exemption route
  // is ever made inside the user's own route. Prefixes that are not IPv4 or
  // shorter than /2 are ignored (the default takeover must not pass every
  // direct destination); an empty list clears them.
  void SetTunnelPrefixes(const std::vector<base::Prefix>& prefixes);
  bool InTunnelPrefix(const base::Addr& addr) const;

  // The route gate.
  void SetRouteApplier(RouteApplier applier) { gate_.SetRouteApplier(std::move(applier)); }
  bool RouteGateActive() { return gate_.RouteGateActive(); }
  void MarkRoutesApplied(const std::vector<std::string>& cidrs) { gate_.MarkRoutesApplied(cidrs); }
  bool RoutesApplied(const base::Addr& addr) { return gate_.RoutesApplied(addr); }
  void HoldWindowRoute(const base::Addr& addr) { gate_.HoldWindowRoute(addr); }
  base::Error SyncExemptRoutes() { return gate_.SyncExemptRoutes(); }

  // The map the split filter and the DNS steering feed.
  DNSMap& dns() { return dns_; }
  // The engine in force.
  EnginePtr engine() const;

 private:
  // A set of addresses, IPv4-mapped ones stored as IPv4; never changed once
  // published.
  struct localAddrSet {
    std::vector<base::Addr> addrs;
  };

  // Masked, sorted, without repeats; never changed once published.
  struct tunnelPrefixSet {
    std::vector<base::Prefix> prefixes;
  };

  void Install(EnginePtr engine);
  std::vector<base::Addr> TunnelledIPs(const std::vector<base::Addr>& direct);

  const base::Clock& clock_;
  mutable std::mutex mu_;  // guards engine_ only
  EnginePtr engine_;
  decisionGeneration decisions_;  // before dns_, which advances it
  DNSMap dns_;
  routeGate gate_;
  // Replaced whole, never changed once published; none turns the guard off.
  // A plain lock held for the pointer copy alone: the lock-free shared
  // pointer of this standard library is not clean under the thread sanitizer.
  mutable std::mutex localMu_;
  std::shared_ptr<const localAddrSet> local_;
  // Read by the filter on every direct-decided packet, so with one load and
  // no lock: a published set is never freed while the controller lives. A
  // repeated configuration reuses its set, so they grow only with distinct
  // configurations.
  std::atomic<const tunnelPrefixSet*> tunnel_{nullptr};
  std::mutex tunnelMu_;  // guards tunnelSets_ only
  std::vector<std::unique_ptr<const tunnelPrefixSet>> tunnelSets_;
};

std::unique_ptr<Controller> NewControllerWithClock(const base::Clock* clock);

// The process's controller; made on first use and never destroyed.
Controller& DefaultController();

}  // namespace tamrel::splitrule
