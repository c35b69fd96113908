// Decisions of the compiled engine against a linear scan of the same rule
// list in the same run, on the built-in set and on a full remote set.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

#include "splitrule/engine.h"

namespace tamrel::splitrule {
namespace {

using base::Addr;

constexpr int kInputs = 1024;
constexpr int kReferenceRounds = 20;

// The first rule in list order that matches decides; no match, "tunnel".
class LinearRules {
 public:
  explicit LinearRules(const std::vector<Rule>& rules) : rules_(rules) {
    for (const auto& r : rules_) {
      // prefixes_ runs parallel to rules_: a payload that is no prefix still takes a slot, as an
      // empty Prefix, so that index i means the same rule in both. DecideIP looks at the type
      // before it uses the slot.
      auto p = base::ParsePrefix(r.Payload);
      prefixes_.push_back(p ? *p : base::Prefix());
    }
  }
  Action DecideIP(const Addr& addr) const {
    // An IPv4 address in IPv6-mapped form is compared as plain IPv4, the form the IPv4 blocks are
    // in.
    Addr plain = addr.Unmap();
    for (std::size_t i = 0; i < rules_.size(); ++i) {
      if (rules_[i].Type == RuleType::Match) return rules_[i].Action;
      if (rules_[i].Type == RuleType::IPCIDR && prefixes_[i].Contains(plain)) return rules_[i].Action;
    }
    return Action::Tunnel;
  }
  Action DecideHost(std::string_view name) const {
    for (const auto& r : rules_) {
      const std::string& p = r.Payload;
      bool hit = false;
      switch (r.Type) {
        case RuleType::Match: return r.Action;
        case RuleType::Domain: hit = name == p; break;
        case RuleType::DomainSuffix:
          hit = name == p || (name.size() > p.size() && name.ends_with(p) && name[name.size() - p.size() - 1] == '.');
          break;
        case RuleType::DomainKeyword: hit = name.find(p) != std::string_view::npos; break;
        case RuleType::IPCIDR: break;
      }
      if (hit) return r.Action;
    }
    return Action::Tunnel;
  }

 private:
  std::vector<Rule> rules_;
  std::vector<base::Prefix> prefixes_;
};

struct Workload {
  EnginePtr engine;
  std::vector<Addr> addrs;
  std::vector<std::string> names;
};

// Addresses and names of which about half hit a rule.
void FillInputs(Workload& w, const std::vector<Addr>& rule_addrs, const std::vector<std::string>& rule_names) {
  // A fixed seed gives a build the same inputs in each run, so its figures can be set side by
  // side.
  std::mt19937 rng(1);
  for (int i = 0; i < kInputs; ++i) {
    if (i % 2) {
      // Both rule lists must be non-empty, as their sizes are divisors here, and the addresses
      // must be IPv4.
      auto b = rule_addrs[rng() % rule_addrs.size()].As4();
      // Only the last octet changes, so the address stays within its rule's block as long as that
      // is a /24 or wider.
      b[3] = static_cast<std::uint8_t>(rng());
      w.addrs.push_back(Addr::From4(b));
      w.names.push_back("www" + std::to_string(i) + "." + rule_names[rng() % rule_names.size()]);
    } else {
      w.addrs.push_back(Addr::V4(static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                                 static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng())));
      w.names.push_back("host" + std::to_string(i) + ".unlisted-" + std::to_string(rng() % 97) + ".example");
    }
  }
}

const Workload& BuiltIn() {
  static const Workload w = [] {
    Workload out{DefaultEngine(), {}, {}};
    std::vector<Addr> addrs;
    std::vector<std::string> names;
    for (const auto& r : out.engine->rules()) {
      if (r.Type == RuleType::IPCIDR) addrs.push_back(base::ParsePrefix(r.Payload)->Address());
      if (r.Type == RuleType::DomainSuffix) names.push_back(r.Payload);
    }
    FillInputs(out, addrs, names);
    return out;
  }();
  return w;
}

// 511 remote rules (suffixes, exact names, keywords, /24 blocks) and a MATCH,
// composed with the built-in domain rules.
const Workload& Remote() {
  static const Workload w = [] {
    std::vector<std::string> lines;
    std::vector<Addr> addrs;
    std::vector<std::string> names;
    for (int i = 0; i < 511; ++i) {
      std::string n = std::to_string(i);
      switch (i % 4) {
        case 0:
          lines.push_back("DOMAIN-SUFFIX,svc" + n + ".example.net,DIRECT");
          names.push_back("svc" + n + ".example.net");
          break;
        case 1: lines.push_back("DOMAIN,api" + n + ".example.org,PROXY"); break;
        case 2:
          // This picks 13 keyword rules (i = 2, 42, up to 482); the rest of this case falls
          // through and joins the default one, 242 address blocks together. With 128 suffixes and
          // 128 exact names that makes 511.
          if (i % 40 == 2) {
            lines.push_back("DOMAIN-KEYWORD,kw" + n + "x,DIRECT");
            break;
          }
          [[fallthrough]];
        default: {
          Addr a = Addr::V4(static_cast<std::uint8_t>(20 + i / 256), static_cast<std::uint8_t>(i % 256),
                            static_cast<std::uint8_t>(i * 7), 0);
          lines.push_back("IP-CIDR," + a.String() + "/24,DIRECT,no-resolve");
          addrs.push_back(a);
        }
      }
    }
    lines.push_back("MATCH,PROXY");
    auto rules = ParseRules(lines);
    Workload out{remotePriorityEngine(rules), {}, {}};
    FillInputs(out, addrs, names);
    return out;
  }();
  return w;
}

template <typename Fn>
double NanosPerCall(Fn&& fn) {
  auto start = std::chrono::steady_clock::now();
  for (int round = 0; round < kReferenceRounds; ++round) {
    for (int i = 0; i < kInputs; ++i) fn(i);
  }
  auto elapsed = std::chrono::steady_clock::now() - start;
  return std::chrono::duration<double, std::nano>(elapsed).count() / (kReferenceRounds * kInputs);
}

template <typename Decide, typename Linear>
void Run(benchmark::State& state, Decide&& decide, Linear&& linear) {
  int i = 0;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(decide(i));
    // Wrapping round gives the inputs equal weight, to within one call, however many iterations
    // the library picks.
    i = (i + 1) % kInputs;
  }
  double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
              static_cast<double>(state.iterations());
  double linear_ns = NanosPerCall([&](int k) { benchmark::DoNotOptimize(linear(k)); });
  // The speedup means something only if both sides give the same answers, so each input is
  // compared once, outside the timed loops.
  for (int k = 0; k < kInputs; ++k) {
    if (decide(k) != linear(k)) state.SkipWithError("engine and linear scan disagree");
  }
  state.counters["engine_ns"] = ns;
  state.counters["linear_ns"] = linear_ns;
  state.counters["speedup"] = linear_ns / ns;
}

// load is passed as a function because the captures below are registered at program start: a
// workload is then built when a benchmark first asks for it, and not at all if none that uses it
// runs.
void BM_DecideIP(benchmark::State& state, const Workload& (*load)()) {
  const Workload& w = load();
  // The scan takes its rules from the engine itself, so both sides work from the same list in the
  // same order.
  LinearRules linear(w.engine->rules());
  Run(
      state, [&](int i) { return w.engine->DecideIP(w.addrs[i]); }, [&](int i) { return linear.DecideIP(w.addrs[i]); });
}

void BM_DecideHost(benchmark::State& state, const Workload& (*load)()) {
  const Workload& w = load();
  LinearRules linear(w.engine->rules());
  Run(
      state, [&](int i) { return w.engine->DecideHost(w.names[i]); },
      [&](int i) { return linear.DecideHost(w.names[i]); });
}

BENCHMARK_CAPTURE(BM_DecideIP, builtin, &BuiltIn);
BENCHMARK_CAPTURE(BM_DecideIP, remote512, &Remote);
BENCHMARK_CAPTURE(BM_DecideHost, builtin, &BuiltIn);
BENCHMARK_CAPTURE(BM_DecideHost, remote512, &Remote);

}  // namespace
}  // namespace tamrel::splitrule

BENCHMARK_MAIN();
