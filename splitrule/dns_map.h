// The address-to-names map learned from DNS answers. Split rules name
// domains while packets carry addresses; this map remembers, for every
// answered address, which names resolved to it and until when, and answers
// the split controller's questions about an address's standing. Nothing is
// written to disk; the one map of the process lives as long as it.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "base/netip.h"
#include "splitrule/decision_generation.h"
#include "splitrule/engine.h"

namespace tamrel::splitrule {

struct dnsResponse;

// Most addresses kept.
inline constexpr std::size_t dnsMapMax = 4096;
// Largest TTL taken as given; a larger one counts as 0.
inline constexpr std::uint32_t maxDNSTTL = 2147483647;
// Longest a learned binding lives, whatever TTL its answer gave (the usual
// resolver cache maximum). It bounds every expiry, and with them the
// overflow window: answers with huge TTLs would otherwise keep the map in
// overflow, and every exemption off, for the life of the process.
inline constexpr std::uint32_t maxLearnedDNSTTL = 86400;
// An expired entry is held only while it was used within this span...
inline constexpr std::chrono::seconds directHoldIdle{1800};
// ...and at most this long after its expiry.
inline constexpr std::chrono::seconds directHoldMax{7200};
// Bindings per list of an entry.
inline constexpr int dnsMapBindings = 4;

// Whether a host name goes through the tunnel.
using HostTunnelFunc = std::function<bool(std::string_view host)>;
// The rule engine in force at this moment, or none.
using RuleSnapshotFunc = std::function<EnginePtr()>;

struct ExemptionGuards {
  // Eviction has thrown away live information: nothing may be exempted.
  bool overflow = false;
  // Host prefixes (/32, /128) of addresses whose direct standing is uncertain.
  std::vector<base::Prefix> hosts;
};

// How long the map's answers about one address stand without asking again.
struct dnsDecisionSpan {
  // The map holds an entry for the address, so every use of a decision
  // taken from it must still Touch it.
  bool mapped = false;
  // The answers stay as they are before this time, while no change has
  // moved the map's decision generation.
  base::SteadyTime until{};
};

// A binding pushed out of a full list; an empty name when none was.
struct lostDNSBinding {
  std::string domain;
  base::SteadyTime expires{};
};

// What the map knows of one address. A zero time means unset.
struct dnsMapEntry {
  // Every name seen to resolve to the address (the newest four), slots 0..n-1.
  std::array<std::string, dnsMapBindings> domains;
  std::array<base::SteadyTime, dnsMapBindings> domainExpires{};
  int n = 0;
  // The latest of every binding expiry, unknownUntil and directUntil.
  base::SteadyTime expires{};
  // Last time traffic to the address was decided.
  base::SteadyTime lastSeen{};
  // Names the rules sent through the tunnel when they were learned.
  std::array<std::string, dnsMapBindings> tunnelDoms;
  std::array<base::SteadyTime, dnsMapBindings> tunnelExpires{};
  int tunnelN = 0;
  // Loss window of displaced bindings whose route was "tunnel" or unknown.
  base::SteadyTime unknownUntil{};
  // Loss window of displaced bindings the rules sent "direct", the rule set
  // they were judged under, and whether more than one rule set took part.
  base::SteadyTime directUntil{};
  RuleKey directRules{};
  bool directMixed = false;
};

class DNSMap {
 public:
  // clock must outlive the map. ruleSnapshot is called with the map's lock
  // held: it may take the controller's lock, so the controller never calls
  // the map while holding its own. changes (may be null, else outliving the
  // map) is advanced after every change of what the map answers.
  explicit DNSMap(const base::Clock& clock, RuleSnapshotFunc ruleSnapshot = nullptr,
                  decisionGeneration* changes = nullptr);
  DNSMap(const DNSMap&) = delete;
  DNSMap& operator=(const DNSMap&) = delete;

  // The forms that take a time (now) are for callers on the per-packet path
  // that have read the clock once for the packet already; now must come
  // from this map's clock.

  // Learns from the DNS message of a UDP packet from or to port 53; gives the
  // number of addresses learned.
  int ObservePacket(std::span<const std::uint8_t> packet);
  int ObservePacket(std::span<const std::uint8_t> packet, base::SteadyTime now);
  // Learns the answers of one DNS response under its question name.
  int ObserveDNSMessage(std::span<const std::uint8_t> message);
  int ObserveDNSMessage(std::span<const std::uint8_t> message, base::SteadyTime now);

  // Marks the address as used now, which keeps an expired entry held.
  void Touch(const base::Addr& addr);
  void Touch(const base::Addr& addr, base::SteadyTime now);
  // Whether any entry, expired or not, exists for the address.
  bool hasMapping(const base::Addr& addr);

  // Whether the address may also serve a name that goes through the tunnel.
  // recheck (may be empty) re-decides the tunnel bindings; engine may be null.
  bool sharedWithTunnel(const base::Addr& addr, const HostTunnelFunc& recheck, const Engine* engine);
  bool sharedWithTunnel(const base::Addr& addr, const HostTunnelFunc& recheck, const Engine* engine,
                        base::SteadyTime now);
  // Until when Touch, sharedWithTunnel and DomainsFor keep answering for
  // the address as they do at now, which must be the time of a decision
  // just taken; an until not after now when they may not.
  dnsDecisionSpan decisionSpan(const base::Addr& addr, base::SteadyTime now);
  // The addresses that must not be exempted from the tunnel under engine
  // (may be null).
  ExemptionGuards exemptionGuards(const Engine* engine);
  // The live names of the address, in slot order.
  std::vector<std::string> DomainsFor(const base::Addr& addr);
  std::vector<std::string> DomainsFor(const base::Addr& addr, base::SteadyTime now);
  // Every live address bound to exactly this name, in no fixed order.
  std::vector<base::Addr> LookupIPs(std::string_view name);
  // Learned addresses that are safely direct under engine, ascending.
  std::vector<base::Addr> DirectIPs(const Engine& engine);
  // Every live learned address, held ones included, ascending; none while
  // eviction is known to have lost entries.
  std::vector<base::Addr> LiveIPs();

  // Consulted only when no rule snapshot is available.
  void SetTunnelDomainFunc(HostTunnelFunc tunnelDomain);

 private:
  using Entries = std::unordered_map<base::Addr, dnsMapEntry>;

  int learnResponse(const dnsResponse& response, base::SteadyTime now);
  bool learn(const base::Addr& addr, const std::string& name, std::uint32_t ttl, base::SteadyTime now);
  // The entry of addr brought up to date (a held entry is left as it is, so
  // its expired names keep answering); null, and the entry gone, when dead.
  dnsMapEntry* liveEntryLocked(const base::Addr& addr, base::SteadyTime now);
  // Same for an entry found already; false when it was removed.
  bool refreshLocked(Entries::iterator it, base::SteadyTime now);
  // Calls fn(address, entry) for every live entry, removing the dead.
  template <typename Fn>
  void forEachLiveLocked(base::SteadyTime now, Fn&& fn);
  void evictLocked(base::SteadyTime now);
  // Gives true while the overflow window is open, and closes a past one.
  bool overflowLocked(base::SteadyTime now);
  bool tunnelNameLocked(std::string_view name, const Engine* rules) const;
  void changed();

  std::mutex mu_;
  const base::Clock& now_;
  decisionGeneration* const changes_;
  Entries entries_;
  HostTunnelFunc tunnelDomain_;
  RuleSnapshotFunc ruleSnapshot_;
  // End of the window in which eviction is known to have lost live entries.
  base::SteadyTime overflowUntil_{};
};

}  // namespace tamrel::splitrule
