/*
 * Decides whether traffic to a host or an address goes direct or through the tunnel, by joining
 * the current rule engine with the addresses learned from DNS. A decision takes its own hold on
 * the engine, so a change of rules cannot pull it away midway. Rules and local addresses are
 * replaced whole under a short lock, and the decision generation is advanced afterwards so that
 * remembered decisions lapse. The same engine and map yield the prefixes to exempt from the
 * tunnel, while tunnel prefixes are published through an atomic pointer that readers load without
 * a lock.
 */
#include "splitrule/controller.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "splitrule/prefix_complement.h"

namespace tamrel::splitrule {

namespace {

const base::Clock& ClockOrReal(const base::Clock* clock) { return clock ? *clock : base::RealClock(); }

base::Prefix HostPrefix(const base::Addr& addr) { return base::Prefix(addr, addr.BitLen()); }

// /0 and /1 are the default takeover's halves.
constexpr int minTunnelPrefixBits = 2;

}  // namespace

// The callbacks capture this, so a controller has to stay at one address for life. They fetch the
// engine at each call and so follow a later Install.
Controller::Controller(const base::Clock* clock, std::chrono::nanoseconds syncTimeout)
    : clock_(ClockOrReal(clock)),
      engine_(DefaultEngine()),
      dns_(clock_, [this] { return engine(); }, &decisions_),
      gate_(clock_, syncTimeout) {
  dns_.SetTunnelDomainFunc([this](std::string_view host) { return engine()->hostTunnel(host); });
}

std::unique_ptr<Controller> NewControllerWithClock(const base::Clock* clock) {
  return std::make_unique<Controller>(clock);
}

Controller& DefaultController() {
  // Never deleted, so code that runs during static destruction can still use it.
  static Controller* const controller = NewControllerWithClock(nullptr).release();
  return *controller;
}

EnginePtr Controller::engine() const {
  std::lock_guard lock(mu_);
  return engine_;
}

void Controller::Install(EnginePtr engine) {
  {
    std::lock_guard lock(mu_);
    engine_.swap(engine);
  }
  // Advancing has to follow the swap: the other way round, a decision taken from the old engine
  // could be kept under the new generation.
  decisions_.advance();
  // The engine replaced dies here, outside the lock.
}

bool Controller::SetRemoteRules(const std::vector<std::string>& lines) {
  if (lines.size() > MaxRules) return false;
  std::vector<Rule> rules;
  rules.reserve(lines.size());
  for (const auto& line : lines) {
    // Nothing is installed until the last line has parsed, so one bad line leaves the rules in
    // force as they were.
    auto rule = ParseRule(line);
    if (!rule) return false;
    rules.push_back(std::move(*rule));
  }
  Install(remotePriorityEngine(rules));
  return true;
}

void Controller::ResetRules() { Install(DefaultEngine()); }

Action Controller::DecideHost(std::string_view host) {
  EnginePtr e = engine();
  return e->DecideHostWithLookup(host, [this](std::string_view name) { return dns_.LookupIPs(name); });
}

Action Controller::DecideIP(const base::Addr& addr) { return DecideIP(addr, clock_.Now()); }

// The three map probes see one time, read once by the caller.
Action Controller::DecideIP(const base::Addr& addr, base::SteadyTime now) {
  dns_.Touch(addr, now);
  EnginePtr e = engine();
  // e keeps the engine alive while raw is in use. An address shared with a tunnelled name goes to
  // the tunnel whatever the address rules say.
  const Engine* raw = e.get();
  if (dns_.sharedWithTunnel(addr, [raw](std::string_view host) { return raw->hostTunnel(host); }, raw, now)) {
    return Action::Tunnel;
  }
  return e->DecideIP(addr, dns_.DomainsFor(addr, now));
}

// The span is read after the decision: a change between the two has moved
// the generation, so the pair is never trusted.
standingDecision Controller::decideIPStanding(const base::Addr& addr, base::SteadyTime now) {
  const Action action = DecideIP(addr, now);
  const dnsDecisionSpan span = dns_.decisionSpan(addr, now);
  return {.action = action, .mapped = span.mapped, .until = span.until};
}

// Live addresses that DecideIP sends through the tunnel: every live address
// that is not safely direct. A direct block must not carry them past it.
std::vector<base::Addr> Controller::TunnelledIPs(const std::vector<base::Addr>& direct) {
  std::vector<base::Addr> live = dns_.LiveIPs();  // both lists ascending
  std::vector<base::Addr> out;
  std::set_difference(live.begin(), live.end(), direct.begin(), direct.end(), std::back_inserter(out));
  return out;
}

std::vector<std::string> Controller::ExemptCIDRs() {
  EnginePtr e = engine();
  ExemptionGuards guards = dns_.exemptionGuards(e.get());
  // If the guards overflow, the answer is an empty list: nothing is exempted, rather than a block
  // with cuts missing.
  if (guards.overflow) return {};
  // This is read before TunnelledIPs reads the live list: an address learned in between is then
  // missing from direct, counts as tunnelled and is cut out of the blocks.
  std::vector<base::Addr> direct = dns_.DirectIPs(*e);

  std::vector<base::Prefix> cuts;
  for (const auto& guard : guards.hosts) cuts.push_back(guard.Masked());
  for (const auto& addr : TunnelledIPs(direct)) cuts.push_back(HostPrefix(addr));
  SortCutsByAddress(cuts);

  std::vector<base::Prefix> pieces;
  for (const auto& prefix : e->DirectPrefixes()) AppendComplement(prefix, cuts, pieces);

  std::vector<std::string> texts;
  texts.reserve(pieces.size() + direct.size());
  for (const auto& piece : pieces) texts.push_back(piece.String());
  for (const auto& addr : direct) {
    if (!gate_.holds(addr)) texts.push_back(HostPrefix(addr).String());
  }
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  return texts;
}

void Controller::SetLocalAddrs(const std::vector<base::Addr>& addrs) {
  auto set = std::make_shared<localAddrSet>();
  for (const auto& addr : addrs) {
    if (!addr.IsValid()) continue;
    base::Addr plain = addr.Unmap();
    if (std::find(set->addrs.begin(), set->addrs.end(), plain) == set->addrs.end()) set->addrs.push_back(plain);
  }
  // A null set means that the guard is off and SourceAllowed lets any source pass; an empty set
  // would refuse them all.
  if (set->addrs.empty()) set.reset();
  std::shared_ptr<const localAddrSet> old;  // dies after the lock is let go
  {
    std::lock_guard lock(localMu_);
    old = std::exchange(local_, std::move(set));
  }
  decisions_.advance();
}

bool Controller::LocalSourceGuardActive() const {
  std::lock_guard lock(localMu_);
  return local_ != nullptr;
}

void Controller::SetTunnelPrefixes(const std::vector<base::Prefix>& prefixes) {
  std::vector<base::Prefix> wanted;
  for (const auto& prefix : prefixes) {
    if (prefix.IsValid() && prefix.Address().Is4() && prefix.Bits() >= minTunnelPrefixBits) {
      wanted.push_back(prefix.Masked());
    }
  }
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  if (wanted.empty()) {
    tunnel_.store(nullptr, std::memory_order_release);
    return;
  }
  // InTunnelPrefix may still be reading a set that was just replaced, so sets stay in tunnelSets_
  // and a known list is reused rather than stored again. Holding them by unique_ptr keeps their
  // addresses fixed as the vector grows.
  std::lock_guard lock(tunnelMu_);
  auto known = std::find_if(tunnelSets_.begin(), tunnelSets_.end(),
                            [&](const auto& set) { return set->prefixes == wanted; });
  if (known == tunnelSets_.end()) {
    tunnelSets_.push_back(std::make_unique<const tunnelPrefixSet>(tunnelPrefixSet{std::move(wanted)}));
    known = std::prev(tunnelSets_.end());
  }
  // Pairs with the acquire load in InTunnelPrefix, so that a reader who sees the pointer also sees
  // the finished set.
  tunnel_.store(known->get(), std::memory_order_release);
}

bool Controller::InTunnelPrefix(const base::Addr& addr) const {
  const tunnelPrefixSet* set = tunnel_.load(std::memory_order_acquire);
  if (!set) return false;
  const base::Addr plain = addr.Unmap();
  return std::any_of(set->prefixes.begin(), set->prefixes.end(),
                     [&](const base::Prefix& prefix) { return prefix.Contains(plain); });
}

bool Controller::SourceAllowed(const base::Addr& addr) const {
  std::shared_ptr<const localAddrSet> set;
  {
    std::lock_guard lock(localMu_);
    // The copied pointer keeps the set alive, so the search can run after the lock is let go.
    set = local_;
  }
  if (!set) return true;
  base::Addr plain = addr.Unmap();
  return std::find(set->addrs.begin(), set->addrs.end(), plain) != set->addrs.end();
}

}  // namespace tamrel::splitrule
