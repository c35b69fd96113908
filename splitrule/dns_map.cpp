#include "splitrule/dns_map.h"

#include <algorithm>

#include "splitrule/dns_message.h"

namespace tamrel::splitrule {

namespace {

using base::SteadyTime;

constexpr SteadyTime kUnset{};

bool IsSet(SteadyTime t) { return t != kUnset; }

// Expired, but used recently enough (and expired recently enough) that its
// old names keep answering.
bool held(const dnsMapEntry& e, SteadyTime t) {
  return IsSet(e.expires) && e.expires <= t && IsSet(e.lastSeen) && t < e.expires + directHoldMax &&
         t < e.lastSeen + directHoldIdle;
}

bool bound(const std::array<std::string, dnsMapBindings>& names, int n, std::string_view name) {
  return std::find(names.begin(), names.begin() + n, name) != names.begin() + n;
}

// Drops the bindings that expired by now, keeping the order of the rest.
// Gives the latest remaining expiry.
SteadyTime pruneDNSBindings(std::array<std::string, dnsMapBindings>& names,
                            std::array<SteadyTime, dnsMapBindings>& expiries, int& n, SteadyTime now) {
  int kept = 0;
  SteadyTime latest = kUnset;
  for (int i = 0; i < n; ++i) {
    if (expiries[i] <= now) continue;
    latest = std::max(latest, expiries[i]);
    if (kept != i) {
      names[kept] = std::move(names[i]);
      expiries[kept] = expiries[i];
    }
    ++kept;
  }
  for (int i = kept; i < n; ++i) {
    names[i].clear();
    expiries[i] = kUnset;
  }
  n = kept;
  return latest;
}

// Gives whether anything of the entry ran out.
bool prune(dnsMapEntry& e, SteadyTime now) {
  const int n = e.n, tunnelN = e.tunnelN;
  const SteadyTime unknownUntil = e.unknownUntil, directUntil = e.directUntil, expires = e.expires;
  e.expires = std::max(pruneDNSBindings(e.domains, e.domainExpires, e.n, now),
                       pruneDNSBindings(e.tunnelDoms, e.tunnelExpires, e.tunnelN, now));
  if (now >= e.unknownUntil) e.unknownUntil = kUnset;
  if (now >= e.directUntil) {
    e.directUntil = kUnset;
    e.directRules = {};
    e.directMixed = false;
  }
  e.expires = std::max({e.expires, e.unknownUntil, e.directUntil});
  return e.n != n || e.tunnelN != tunnelN || e.unknownUntil != unknownUntil || e.directUntil != directUntil ||
         e.expires != expires;
}

// The earliest time at which prune would change the entry.
SteadyTime nextExpiry(const dnsMapEntry& e) {
  SteadyTime next = e.expires;
  for (int i = 0; i < e.n; ++i) next = std::min(next, e.domainExpires[i]);
  for (int i = 0; i < e.tunnelN; ++i) next = std::min(next, e.tunnelExpires[i]);
  if (IsSet(e.unknownUntil)) next = std::min(next, e.unknownUntil);
  if (IsSet(e.directUntil)) next = std::min(next, e.directUntil);
  return next;
}

// Binds name in one list. A full list gives up the slot that the current
// time's nanoseconds pick, so no fixed slot is always the one replaced.
lostDNSBinding putDNSBinding(std::array<std::string, dnsMapBindings>& names,
                             std::array<SteadyTime, dnsMapBindings>& expiries, int& n, const std::string& name,
                             SteadyTime expiry, SteadyTime now) {
  for (int i = 0; i < n; ++i) {
    if (names[i] == name) {
      expiries[i] = expiry;
      return {};
    }
  }
  if (n < dnsMapBindings) {
    names[n] = name;
    expiries[n] = expiry;
    ++n;
    return {};
  }
  const auto k = static_cast<std::size_t>(now.time_since_epoch().count() % dnsMapBindings);
  lostDNSBinding lost{std::move(names[k]), expiries[k]};
  names[k] = name;
  expiries[k] = expiry;
  return lost;
}

// A displaced name leaves the entry unsure whether the address still serves
// it: the loss windows keep that doubt until the name's own expiry.
void rememberLoss(dnsMapEntry& e, const lostDNSBinding& loss, const Engine* rules) {
  if (loss.domain.empty()) return;
  if (bound(e.domains, e.n, loss.domain) || bound(e.tunnelDoms, e.tunnelN, loss.domain)) return;
  const bool direct = rules != nullptr && rules->DecideHost(loss.domain) != Action::Tunnel;
  if (!direct) {
    e.unknownUntil = std::max(e.unknownUntil, loss.expires);
    return;
  }
  if (!IsSet(e.directUntil)) {
    e.directRules = rules->ruleKey();
  } else if (e.directRules != rules->ruleKey()) {
    e.directMixed = true;
  }
  e.directUntil = std::max(e.directUntil, loss.expires);
}

// Every rule up to and including the first MATCH sends traffic direct: then
// no lost binding can have been a tunnel name.
bool allDirect(const Engine* engine) {
  if (engine == nullptr) return false;
  for (const Rule& r : engine->rules()) {
    if (r.Action != Action::Direct) return false;
    if (r.Type == RuleType::Match) return true;
  }
  return false;
}

bool uncertain(const dnsMapEntry& e, const Engine* engine, bool all_direct) {
  if (all_direct) return false;
  if (IsSet(e.unknownUntil)) return true;
  return IsSet(e.directUntil) && (engine == nullptr || e.directMixed || e.directRules != engine->ruleKey());
}

base::Prefix HostPrefix(const base::Addr& addr) { return base::Prefix(addr, addr.BitLen()); }

}  // namespace

DNSMap::DNSMap(const base::Clock& clock, RuleSnapshotFunc ruleSnapshot, decisionGeneration* changes)
    : now_(clock), changes_(changes), ruleSnapshot_(std::move(ruleSnapshot)) {
  // Buckets for the most the map ever holds, so a burst of new addresses
  // never rehashes.
  entries_.reserve(dnsMapMax);
}

void DNSMap::SetTunnelDomainFunc(HostTunnelFunc tunnelDomain) {
  std::lock_guard lock(mu_);
  tunnelDomain_ = std::move(tunnelDomain);
  changed();
}

// Needs no lock: the count is atomic, and each change is in place first.
void DNSMap::changed() {
  if (changes_ != nullptr) changes_->advance();
}

int DNSMap::ObservePacket(std::span<const std::uint8_t> packet) {
  auto payload = PacketDNSPayload(packet);
  if (!payload) return 0;
  return ObserveDNSMessage(*payload);
}

int DNSMap::ObservePacket(std::span<const std::uint8_t> packet, SteadyTime t) {
  auto payload = PacketDNSPayload(packet);
  if (!payload) return 0;
  return ObserveDNSMessage(*payload, t);
}

int DNSMap::ObserveDNSMessage(std::span<const std::uint8_t> message) {
  auto response = parseDNSMessage(message);
  if (!response) return 0;
  // Read only for a message that teaches something.
  return learnResponse(*response, now_.Now());
}

int DNSMap::ObserveDNSMessage(std::span<const std::uint8_t> message, SteadyTime t) {
  auto response = parseDNSMessage(message);
  if (!response) return 0;
  return learnResponse(*response, t);
}

int DNSMap::learnResponse(const dnsResponse& response, SteadyTime t) {
  int learned = 0;
  for (const dnsAnswer& a : response.answers) {
    std::lock_guard lock(mu_);
    if (learn(a.ip, response.question, a.ttl, t)) ++learned;
  }
  // Also an answer that teaches nothing may have ended bindings.
  if (!response.answers.empty()) changed();
  return learned;
}

bool DNSMap::refreshLocked(Entries::iterator it, SteadyTime t) {
  dnsMapEntry& e = it->second;
  if (held(e, t)) return true;
  const bool ranOut = prune(e, t);
  if (IsSet(e.expires)) {
    if (ranOut) changed();
    return true;
  }
  entries_.erase(it);
  changed();
  return false;
}

dnsMapEntry* DNSMap::liveEntryLocked(const base::Addr& addr, SteadyTime t) {
  auto it = entries_.find(addr);
  if (it == entries_.end() || !refreshLocked(it, t)) return nullptr;
  return &it->second;
}

template <typename Fn>
void DNSMap::forEachLiveLocked(SteadyTime t, Fn&& fn) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    auto next = std::next(it);
    if (refreshLocked(it, t)) fn(it->first, it->second);
    it = next;
  }
}

void DNSMap::evictLocked(SteadyTime t) {
  forEachLiveLocked(t, [](const base::Addr&, const dnsMapEntry&) {});
  while (entries_.size() >= dnsMapMax) {
    auto victim = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
      return a.second.expires < b.second.expires;
    });
    overflowUntil_ = std::max(overflowUntil_, victim->second.expires);
    entries_.erase(victim);
  }
}

bool DNSMap::overflowLocked(SteadyTime t) {
  if (t < overflowUntil_) return true;
  if (IsSet(overflowUntil_)) {
    overflowUntil_ = kUnset;
    changed();
  }
  return false;
}

bool DNSMap::tunnelNameLocked(std::string_view name, const Engine* rules) const {
  if (rules != nullptr) return rules->DecideHost(name) == Action::Tunnel;
  return tunnelDomain_ && tunnelDomain_(name);
}

bool DNSMap::learn(const base::Addr& addr, const std::string& name, std::uint32_t ttl, SteadyTime t) {
  if (!addr.IsValid() || name.empty()) return false;
  if (ttl > maxDNSTTL) ttl = 0;
  ttl = std::min(ttl, maxLearnedDNSTTL);
  dnsMapEntry* e = liveEntryLocked(addr, t);
  if (ttl == 0) {
    // An answer that says the name is gone ends its bindings at once.
    if (e == nullptr) return false;
    for (int i = 0; i < e->n; ++i) {
      if (e->domains[i] == name) e->domainExpires[i] = t;
    }
    for (int i = 0; i < e->tunnelN; ++i) {
      if (e->tunnelDoms[i] == name) e->tunnelExpires[i] = t;
    }
    prune(*e, t);
    if (!IsSet(e->expires)) entries_.erase(addr);
    return false;
  }
  if (e == nullptr) {
    if (entries_.size() >= dnsMapMax) {
      evictLocked(t);
      if (entries_.size() >= dnsMapMax) return false;
    }
    e = &entries_[addr];
  }
  const SteadyTime expiry = t + std::chrono::seconds(ttl);
  const EnginePtr rules = ruleSnapshot_ ? ruleSnapshot_() : nullptr;

  const lostDNSBinding ordinary_loss = putDNSBinding(e->domains, e->domainExpires, e->n, name, expiry, t);
  lostDNSBinding tunnel_loss;
  if (bound(e->tunnelDoms, e->tunnelN, name) || tunnelNameLocked(name, rules.get())) {
    tunnel_loss = putDNSBinding(e->tunnelDoms, e->tunnelExpires, e->tunnelN, name, expiry, t);
  }
  rememberLoss(*e, ordinary_loss, rules.get());
  rememberLoss(*e, tunnel_loss, rules.get());
  prune(*e, t);
  return true;
}

void DNSMap::Touch(const base::Addr& addr) { Touch(addr, now_.Now()); }

// A touch moves no decision generation: it only delays the end of a hold,
// and a decision that stands until a hold's end reckons it from an earlier
// touch.
void DNSMap::Touch(const base::Addr& addr, SteadyTime t) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(addr.Unmap());
  if (it == entries_.end()) return;
  dnsMapEntry& e = it->second;
  if (held(e, t) || t < e.expires) e.lastSeen = t;
}

bool DNSMap::hasMapping(const base::Addr& addr) {
  std::lock_guard lock(mu_);
  return entries_.contains(addr.Unmap());
}

bool DNSMap::sharedWithTunnel(const base::Addr& addr, const HostTunnelFunc& recheck, const Engine* engine) {
  return sharedWithTunnel(addr, recheck, engine, now_.Now());
}

bool DNSMap::sharedWithTunnel(const base::Addr& addr, const HostTunnelFunc& recheck, const Engine* engine,
                              SteadyTime t) {
  std::lock_guard lock(mu_);
  if (overflowLocked(t)) return true;
  const dnsMapEntry* e = liveEntryLocked(addr.Unmap(), t);
  if (e == nullptr) return false;
  // The cheap window test first: the rule walk only matters when one is open.
  if ((IsSet(e->unknownUntil) || IsSet(e->directUntil)) && uncertain(*e, engine, allDirect(engine))) return true;
  if (!recheck) return e->tunnelN > 0;
  for (int i = 0; i < e->tunnelN; ++i) {
    if (recheck(e->tunnelDoms[i])) return true;
  }
  return false;
}

dnsDecisionSpan DNSMap::decisionSpan(const base::Addr& addr, SteadyTime t) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(addr.Unmap());
  const bool mapped = it != entries_.end();
  // The overflow window answers "shared" for every address until it closes.
  if (t < overflowUntil_) return {.mapped = mapped, .until = overflowUntil_};
  if (!mapped) return {.mapped = false, .until = SteadyTime::max()};
  const dnsMapEntry& e = it->second;
  if (held(e, t)) return {.mapped = true, .until = std::min(e.expires + directHoldMax, e.lastSeen + directHoldIdle)};
  // An entry past its expiry and not held is about to go: nothing stands.
  if (t >= e.expires) return {.mapped = true, .until = t};
  return {.mapped = true, .until = nextExpiry(e)};
}

ExemptionGuards DNSMap::exemptionGuards(const Engine* engine) {
  const SteadyTime t = now_.Now();
  std::lock_guard lock(mu_);
  if (overflowLocked(t)) return {.overflow = true, .hosts = {}};
  const bool all_direct = allDirect(engine);
  ExemptionGuards out;
  forEachLiveLocked(t, [&](const base::Addr& addr, const dnsMapEntry& e) {
    if (uncertain(e, engine, all_direct)) out.hosts.push_back(HostPrefix(addr));
  });
  return out;
}

std::vector<std::string> DNSMap::DomainsFor(const base::Addr& addr) { return DomainsFor(addr, now_.Now()); }

std::vector<std::string> DNSMap::DomainsFor(const base::Addr& addr, SteadyTime t) {
  std::lock_guard lock(mu_);
  const dnsMapEntry* e = liveEntryLocked(addr.Unmap(), t);
  if (e == nullptr) return {};
  return {e->domains.begin(), e->domains.begin() + e->n};
}

std::vector<base::Addr> DNSMap::LookupIPs(std::string_view name) {
  const SteadyTime t = now_.Now();
  std::lock_guard lock(mu_);
  std::vector<base::Addr> out;
  forEachLiveLocked(t, [&](const base::Addr& addr, const dnsMapEntry& e) {
    if (bound(e.domains, e.n, name)) out.push_back(addr);
  });
  return out;
}

std::vector<base::Addr> DNSMap::DirectIPs(const Engine& engine) {
  const SteadyTime t = now_.Now();
  std::lock_guard lock(mu_);
  std::vector<base::Addr> out;
  if (overflowLocked(t)) return out;
  const bool all_direct = allDirect(&engine);
  std::vector<std::string> names;
  forEachLiveLocked(t, [&](const base::Addr& addr, const dnsMapEntry& e) {
    if (uncertain(e, &engine, all_direct)) return;
    for (int i = 0; i < e.tunnelN; ++i) {
      if (engine.hostTunnel(e.tunnelDoms[i])) return;
    }
    names.assign(e.domains.begin(), e.domains.begin() + e.n);
    if (engine.DecideIP(addr, names) == Action::Direct) out.push_back(addr);
  });
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<base::Addr> DNSMap::LiveIPs() {
  const SteadyTime t = now_.Now();
  std::lock_guard lock(mu_);
  std::vector<base::Addr> out;
  if (overflowLocked(t)) return out;
  forEachLiveLocked(t, [&](const base::Addr& addr, const dnsMapEntry&) { out.push_back(addr); });
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tamrel::splitrule
