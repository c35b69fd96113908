#include "splitrule/engine.h"

#include <algorithm>

#include <fmt/format.h>
#include <sodium.h>

#include "base/sodium.h"
#include "base/text.h"
#include "splitrule/default_rules.h"
#include "splitrule/prefix_complement.h"

namespace tamrel::splitrule {

namespace {

using base::Addr;
using base::Prefix;

int Lower(int a, int b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return std::min(a, b);
}

bool AddrBit(const Addr& addr, int i) { return (addr.As16()[(addr.Is4() ? 12 : 0) + i / 8] >> (7 - i % 8)) & 1; }

// An address literal is digits and dots (IPv4) or has a colon (IPv6); a
// cheap test first keeps name decisions off the address parser's error path.
std::optional<Addr> AddressLiteral(std::string_view text) {
  bool v4_chars = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == '.';
  });
  if (!v4_chars && text.find(':') == std::string_view::npos) return std::nullopt;
  auto addr = base::ParseAddr(text);
  if (!addr) return std::nullopt;
  return *addr;
}

// The name as the trees hold names: one trailing dot removed, ASCII lower case.
struct NormalName {
  explicit NormalName(std::string_view name) {
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (base::HasAsciiUpper(name)) {
      lowered = base::AsciiLower(name);
      view = lowered;
    } else {
      view = name;
    }
  }
  std::string lowered;
  std::string_view view;
};

}  // namespace

Engine::Engine(std::vector<Rule> rules, Composition composition)
    : rules_(std::move(rules)),
      remotePriority_(composition.remote_priority),
      remoteEnd_(composition.remote_end),
      localEnd_(composition.local_end) {
  Compile();
  ComputeDirectPrefixes();
  finishRuleKey();
}

EnginePtr NewEngine(std::vector<Rule> rules) {
  return EnginePtr(new Engine(std::move(rules), Engine::Composition{}));
}

EnginePtr DefaultEngine() { return NewEngine(DefaultRules()); }

EnginePtr remotePriorityEngine(const std::vector<Rule>& remote) {
  if (remote.empty()) return EnginePtr(new Engine({}, Engine::Composition{true, 0, 0}));
  std::vector<Rule> composed;
  const Rule* remote_match = nullptr;
  for (const auto& rule : remote) {
    if (rule.Type == RuleType::Match) {
      remote_match = &rule;
      break;
    }
    composed.push_back(rule);
  }
  int remote_end = static_cast<int>(composed.size());
  const auto& local = builtinDomainRules();
  composed.insert(composed.end(), local.begin(), local.end());
  int local_end = static_cast<int>(composed.size());
  composed.push_back(remote_match ? *remote_match : Rule{RuleType::Match, "", Action::Tunnel, false});
  return EnginePtr(new Engine(std::move(composed), Engine::Composition{true, remote_end, local_end}));
}

void Engine::Compile() {
  for (int i = 0; i < static_cast<int>(rules_.size()); ++i) {
    const Rule& rule = rules_[i];
    switch (rule.Type) {
      case RuleType::Match:
        if (match_ == kNone) match_ = i;
        break;
      case RuleType::Domain:
        exact_.try_emplace(rule.Payload, i);  // a later rule of the same name never wins
        break;
      case RuleType::DomainSuffix: {
        if (suffix_.empty()) suffix_.emplace_back();
        auto labels = base::SplitAll(rule.Payload, '.');
        int node = 0;
        for (auto it = labels.rbegin(); it != labels.rend(); ++it) {
          auto found = suffix_[node].children.find(*it);
          if (found == suffix_[node].children.end()) {
            int child = static_cast<int>(suffix_.size());
            suffix_[node].children.emplace(std::string(*it), child);
            suffix_.emplace_back();
            node = child;
          } else {
            node = found->second;
          }
        }
        suffix_[node].rule = Lower(suffix_[node].rule, i);
        break;
      }
      case RuleType::DomainKeyword:
        kwords_.push_back({rule.Payload, i});
        break;
      case RuleType::IPCIDR: {
        auto prefix = base::ParsePrefix(rule.Payload);
        if (!prefix) break;
        AddCIDR(*prefix, i);
        if (!rule.NoResolve) resolvable_.push_back({*prefix, i});
        break;
      }
    }
  }
}

void Engine::AddCIDR(const Prefix& prefix, int idx) {
  auto& tree = prefix.Address().Is4() ? ipv4_ : ipv6_;
  if (tree.empty()) tree.emplace_back();
  int node = 0;
  for (int i = 0; i < prefix.Bits(); ++i) {
    int b = AddrBit(prefix.Address(), i);
    if (tree[node].bit[b] < 0) {
      tree[node].bit[b] = static_cast<int>(tree.size());
      tree.emplace_back();
    }
    node = tree[node].bit[b];
  }
  tree[node].rule = Lower(tree[node].rule, idx);
}

void Engine::ComputeDirectPrefixes() {
  // Every address of a piece must be decided "direct" by the address
  // decision: a direct rule after a tunnel MATCH never decides anything, and
  // the tunnel IP-CIDR rules before it (and before any earlier MATCH) win
  // where they overlap it, so their blocks are cut out.
  for (int i = 0; i < static_cast<int>(rules_.size()); ++i) {
    const Rule& rule = rules_[i];
    if (rule.Type != RuleType::IPCIDR || rule.Action != Action::Direct) continue;
    auto parsed = base::ParsePrefix(rule.Payload);
    if (!parsed) continue;
    Prefix prefix = parsed->Masked();
    // Mapped addresses are decided as IPv4, so a rule written with a mapped
    // prefix decides no address at all.
    if (prefix.Address().Is4In6()) continue;
    int limit = i;
    if (match_ != kNone && match_ < i) {
      if (rules_[match_].Action == Action::Tunnel) continue;
      limit = match_;
    }
    std::vector<Prefix> cuts;
    bool covered = false;
    for (int j = 0; j < limit; ++j) {
      const Rule& earlier = rules_[j];
      if (earlier.Type != RuleType::IPCIDR || earlier.Action != Action::Tunnel) continue;
      auto tunnel = base::ParsePrefix(earlier.Payload);
      if (!tunnel || tunnel->Address().BitLen() != prefix.Address().BitLen()) continue;
      if (tunnel->Bits() <= prefix.Bits() && tunnel->Overlaps(prefix)) {
        covered = true;
        break;
      }
      cuts.push_back(*tunnel);
    }
    if (covered) continue;
    auto pieces = ComplementPrefixes(prefix, cuts);
    directPrefixes_.insert(directPrefixes_.end(), pieces.begin(), pieces.end());
  }
}

void Engine::finishRuleKey() {
  std::string text = fmt::format("{}/{}/{}", remotePriority_ ? "true" : "false", remoteEnd_, localEnd_);
  text.push_back('\0');
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    if (i > 0) text.push_back('\0');
    text += rules_[i].String();
  }
  base::EnsureSodium();
  crypto_hash_sha256(ruleKey_.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

int Engine::DomainCandidate(std::string_view name) const {
  int best = kNone;
  if (!suffix_.empty()) {
    int node = 0;
    std::string_view rest = name;
    for (;;) {
      auto dot = rest.rfind('.');
      std::string_view label = dot == std::string_view::npos ? rest : rest.substr(dot + 1);
      auto child = suffix_[node].children.find(label);
      if (child == suffix_[node].children.end()) break;
      node = child->second;
      best = Lower(best, suffix_[node].rule);
      if (dot == std::string_view::npos) break;
      rest = rest.substr(0, dot);
    }
  }
  if (auto it = exact_.find(name); it != exact_.end()) best = Lower(best, it->second);
  for (const auto& kw : kwords_) {
    if (best != kNone && kw.idx > best) break;  // keywords are in rule order
    if (name.find(kw.kw) != std::string_view::npos) {
      best = Lower(best, kw.idx);
      break;
    }
  }
  return best;
}

int Engine::AddressCandidate(const Addr& plain) const {
  if (!plain.IsValid()) return kNone;
  const auto& tree = plain.Is4() ? ipv4_ : ipv6_;
  if (tree.empty()) return kNone;
  const std::uint8_t* bytes = plain.As16().data() + (plain.Is4() ? 12 : 0);
  const int width = plain.BitLen();
  int node = 0;
  int best = tree[0].rule;
  for (int i = 0; i < width; ++i) {
    node = tree[node].bit[(bytes[i >> 3] >> (7 - (i & 7))) & 1];
    if (node < 0) break;
    best = Lower(best, tree[node].rule);
  }
  return best;
}

int Engine::MinWithMatch(int best) const { return Lower(best, match_); }

Action Engine::DecideHost(std::string_view host) const { return DecideHostImpl(host, nullptr); }

Action Engine::DecideHostWithLookup(std::string_view host, const LookupFunc& lookup) const {
  return DecideHostImpl(host, lookup ? &lookup : nullptr);
}

Action Engine::DecideHostImpl(std::string_view host, const LookupFunc* lookup) const {
  host = base::TrimSpace(host);
  if (auto addr = AddressLiteral(host)) return DecideIP(*addr);
  NormalName name(host);
  int best = DomainCandidate(name.view);
  // Learned addresses matter only when some resolvable IP-CIDR rule could
  // still beat the candidates so far.
  int bound = MinWithMatch(best);
  if (lookup && !resolvable_.empty() && (bound == kNone || resolvable_.front().idx < bound)) {
    std::vector<Addr> addrs = (*lookup)(name.view);
    for (auto& addr : addrs) addr = addr.Unmap().WithZone("");
    for (const auto& cidr : resolvable_) {
      if (bound != kNone && cidr.idx > bound) break;
      bool hit = std::any_of(addrs.begin(), addrs.end(), [&](const Addr& a) { return cidr.prefix.Contains(a); });
      if (hit) {
        best = Lower(best, cidr.idx);
        break;
      }
    }
  }
  return ActionOf(MinWithMatch(best));
}

Action Engine::DecideIP(const Addr& addr, const std::vector<std::string>& domains) const {
  int best = addr.Is4In6() ? AddressCandidate(addr.Unmap()) : AddressCandidate(addr);
  for (const auto& domain : domains) {
    int candidate;
    std::string_view trimmed = base::TrimSpace(domain);
    if (trimmed.size() == domain.size() && !AddressLiteral(trimmed)) {
      // The host decision of a plain name is its domain candidates and MATCH.
      candidate = DomainCandidate(NormalName(domain).view);
      if (ActionOf(MinWithMatch(candidate)) == Action::Tunnel) return Action::Tunnel;
    } else {
      if (DecideHost(domain) == Action::Tunnel) return Action::Tunnel;
      candidate = DomainCandidate(NormalName(domain).view);
    }
    best = Lower(best, candidate);
  }
  return ActionOf(MinWithMatch(best));
}

}  // namespace tamrel::splitrule
