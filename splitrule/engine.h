// The compiled rule set: built once from a rule list and never changed, so
// every task shares it without a lock. The lowest matching rule index
// decides; with no match the answer is "tunnel".
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/netip.h"
#include "splitrule/rule.h"

namespace tamrel::splitrule {

using RuleKey = std::array<std::uint8_t, 32>;

// The addresses that DNS answers have shown for a host name.
using LookupFunc = std::function<std::vector<base::Addr>(std::string_view host)>;

class Engine;
using EnginePtr = std::shared_ptr<const Engine>;

EnginePtr NewEngine(std::vector<Rule> rules);
// A fresh engine of the built-in rules.
EnginePtr DefaultEngine();
// A remote rule set (lines already accepted one by one) composed with the
// built-in domain rules: remote rules first, then the built-in domain rules,
// then the remote MATCH or a tunnel MATCH. An empty set has no rules at all.
EnginePtr remotePriorityEngine(const std::vector<Rule>& remote);

class Engine {
 public:
  Action DecideHost(std::string_view host) const;
  // As DecideHost, and a name without a rule of its own may also be decided
  // by an IP-CIDR rule without "no-resolve" that holds one of lookup's
  // addresses for it.
  Action DecideHostWithLookup(std::string_view host, const LookupFunc& lookup) const;
  // domains: the names DNS answers tied to the address; one of them that
  // goes through the tunnel sends the address through it.
  Action DecideIP(const base::Addr& addr, const std::vector<std::string>& domains = {}) const;
  bool hostTunnel(std::string_view host) const { return DecideHost(host) == Action::Tunnel; }

  // Blocks that go direct for every address in them: each direct IP-CIDR
  // rule's prefix minus what earlier rules send through the tunnel, in rule
  // order.
  const std::vector<base::Prefix>& DirectPrefixes() const { return directPrefixes_; }

  const std::vector<Rule>& rules() const { return rules_; }
  const RuleKey& ruleKey() const { return ruleKey_; }
  bool remotePriority() const { return remotePriority_; }
  int remoteEnd() const { return remoteEnd_; }
  int localEnd() const { return localEnd_; }

 private:
  struct Composition {
    bool remote_priority = false;
    int remote_end = 0;
    int local_end = 0;
  };
  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  using LabelMap = std::unordered_map<std::string, int, StringHash, std::equal_to<>>;
  // Trees hold only the lowest rule index ending at a node: rules are
  // compiled in order and the lowest index always wins.
  struct SuffixNode {
    LabelMap children;  // label → node index
    int rule = -1;
  };
  struct IPNode {
    std::array<int, 2> bit{-1, -1};
    int rule = -1;
  };
  struct Keyword {
    std::string kw;
    int idx;
  };
  struct CIDRRule {
    base::Prefix prefix;
    int idx;
  };
  static constexpr int kNone = -1;

  Engine(std::vector<Rule> rules, Composition composition);
  void Compile();
  void AddCIDR(const base::Prefix& prefix, int idx);
  void ComputeDirectPrefixes();
  void finishRuleKey();

  // Lowest rule index among the domain candidates of a lowered name without
  // its trailing dot; kNone when there is none.
  int DomainCandidate(std::string_view name) const;
  int AddressCandidate(const base::Addr& plain) const;
  int MinWithMatch(int best) const;
  Action ActionOf(int idx) const { return idx == kNone ? Action::Tunnel : rules_[idx].Action; }
  Action DecideHostImpl(std::string_view host, const LookupFunc* lookup) const;

  std::vector<Rule> rules_;
  RuleKey ruleKey_{};
  bool remotePriority_ = false;
  int remoteEnd_ = 0;
  int localEnd_ = 0;
  std::vector<SuffixNode> suffix_;  // [0] is the root; empty while no suffix rule
  std::unordered_map<std::string, int, StringHash, std::equal_to<>> exact_;
  std::vector<Keyword> kwords_;
  std::vector<IPNode> ipv4_, ipv6_;    // [0] is the root; empty while no rule of the family
  std::vector<CIDRRule> resolvable_;  // IP-CIDR rules without "no-resolve", in order
  int match_ = kNone;                  // the first MATCH rule
  std::vector<base::Prefix> directPrefixes_;

  friend EnginePtr NewEngine(std::vector<Rule> rules);
  friend EnginePtr remotePriorityEngine(const std::vector<Rule>& remote);
};

}  // namespace tamrel::splitrule
