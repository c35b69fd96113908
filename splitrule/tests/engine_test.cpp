/*
 * Pins down which action, direct or tunnel, the rule engine picks for host names and addresses,
 * and which address prefixes it reports as direct. Most tests build an engine from text rules
 * through a small helper, ask it for decisions and compare them with the rule that should win, the
 * one with the lowest index. The prefix tests tie that list to the address decisions, first with
 * hand-made overlaps and then with random rule sets checked against a plain linear scan. The last
 * tests cover how remote rules are composed with the built-in ones and how the key of a rule set
 * is derived.
 */
#include <gtest/gtest.h>

#include <random>
#include <sodium.h>

#include "splitrule/default_rules.h"
#include "splitrule/engine.h"

namespace tamrel::splitrule {
namespace {

using base::Addr;
using base::ParseAddr;
using base::ParsePrefix;

// The size check matters beyond parsing: tests refer to rules by their position in the list, so a
// line that was dropped would shift the indices after it.
EnginePtr EngineOf(const std::vector<std::string>& lines) {
  auto rules = ParseRules(lines);
  EXPECT_EQ(rules.size(), lines.size()) << "every fixture line must parse";
  return NewEngine(std::move(rules));
}

// Dereferences the parse result unchecked, so it takes only literals known to be valid.
Addr A(const char* text) { return *ParseAddr(text); }

std::vector<std::string> Texts(const std::vector<base::Prefix>& prefixes) {
  std::vector<std::string> out;
  for (const auto& p : prefixes) out.push_back(p.String());
  return out;
}

TEST(Engine, BuiltInDecisions) {
  auto e = DefaultEngine();
  struct Case {
    const char* host;
    Action want;
  };
  // The padded, mixed-case and dot-ended entries show that a host is normalized before matching.
  // The scoped address fe80::1%eth0 and the empty host end at the tunnel default.
  const Case hosts[] = {
      {"mp.weixin.qq.com", Action::Direct},
      {"WWW.Baidu.COM.", Action::Direct},
      {"  csdn.net ", Action::Direct},
      {"notbaidu.com", Action::Tunnel},  // suffixes match at label boundaries only
      {"baidu.com.evil.example", Action::Tunnel},
      {"chat.openai.com", Action::Tunnel},
      {"unknown.example", Action::Tunnel},
      {"www.msftconnecttest.com", Action::Direct},
      {"a.www.msftconnecttest.com", Action::Tunnel},  // an exact rule, not a suffix
      {"10.1.2.3", Action::Direct},
      {" 127.0.0.1 ", Action::Direct},
      {"::ffff:192.168.1.1", Action::Direct},
      {"8.8.8.8", Action::Tunnel},
      {"fe80::1%eth0", Action::Tunnel},
      {"", Action::Tunnel},
  };
  for (const auto& c : hosts) EXPECT_EQ(e->DecideHost(c.host), c.want) << c.host;

  EXPECT_EQ(e->DecideIP(A("192.168.1.10")), Action::Direct);
  EXPECT_EQ(e->DecideIP(A("8.8.8.8")), Action::Tunnel);
  // The address alone tunnels, but a learned name that is direct turns it direct. With several
  // names each has to be direct: below, unmatched.example has no direct rule, so the pair tunnels.
  EXPECT_EQ(e->DecideIP(A("8.8.8.8"), {"baidu.com"}), Action::Direct);
  // One learned name through the tunnel sends the address through it.
  EXPECT_EQ(e->DecideIP(A("192.168.1.10"), {"openai.com"}), Action::Tunnel);
  EXPECT_EQ(e->DecideIP(A("8.8.8.8"), {"baidu.com", "unmatched.example"}), Action::Tunnel);
  EXPECT_TRUE(e->hostTunnel("github.com"));
  EXPECT_FALSE(e->hostTunnel("jd.com"));
}

TEST(Engine, LowestIndexWinsAcrossKinds) {
  // The order of these lines is the fixture: the index decides, not how specific a rule is or what
  // kind it has. Adding or moving a line changes the positions quoted below.
  auto e = EngineOf({
      "DOMAIN-KEYWORD,shop,DIRECT",
      "DOMAIN,www.shop.example,PROXY",
      "DOMAIN-SUFFIX,example,PROXY",
      "DOMAIN-SUFFIX,b.example,DIRECT",
      "IP-CIDR,10.0.0.0/8,PROXY",
      "IP-CIDR,10.1.0.0/16,DIRECT",
      "IP-CIDR,0.0.0.0/0,DIRECT",
      "MATCH,PROXY",
      "MATCH,DIRECT",
  });
  EXPECT_EQ(e->DecideHost("www.shop.example"), Action::Direct);  // keyword at 0
  EXPECT_EQ(e->DecideHost("a.b.example"), Action::Tunnel);       // suffix at 2 before 3
  EXPECT_EQ(e->DecideIP(A("10.1.2.3")), Action::Tunnel);         // /8 at 4 before /16 at 5
  EXPECT_EQ(e->DecideIP(A("11.0.0.1")), Action::Direct);         // the /0 at the root
  EXPECT_EQ(e->DecideIP(A("2001:db8::1")), Action::Tunnel);      // first MATCH
  // By address alone this tunnels through rule 4. The learned name contains "shop", so the keyword
  // rule at 0 makes it direct.
  EXPECT_EQ(e->DecideIP(A("10.1.2.3"), {"shop.example"}), Action::Direct);
}

TEST(Engine, MappedAddressesAreDecidedAsIPv4) {
  auto e = EngineOf({
      "IP-CIDR,::ffff:1.2.3.0/120,DIRECT",
      "IP-CIDR,5.6.7.8/32,DIRECT",
      "IP-CIDR,2001:db8::/32,DIRECT",
  });
  EXPECT_EQ(e->DecideIP(A("1.2.3.4")), Action::Tunnel);
  EXPECT_EQ(e->DecideIP(A("::ffff:1.2.3.4")), Action::Tunnel);
  EXPECT_EQ(e->DecideIP(A("5.6.7.8")), Action::Direct);
  EXPECT_EQ(e->DecideIP(A("::ffff:5.6.7.8")), Action::Direct);
  EXPECT_EQ(e->DecideHost("::ffff:5.6.7.8"), Action::Direct);
  EXPECT_EQ(e->DecideIP(A("5.6.7.9")), Action::Tunnel);
  EXPECT_EQ(e->DecideIP(A("2001:db8:ffff::1")), Action::Direct);
  EXPECT_EQ(e->DecideIP(A("2001:db9::1")), Action::Tunnel);
}

TEST(Engine, AddressLiteralsSkipDomainRules) {
  auto e = EngineOf({"DOMAIN-KEYWORD,10,PROXY", "DOMAIN-KEYWORD,ffff,PROXY", "DOMAIN,10.1.2.3,PROXY",
                     "IP-CIDR,10.0.0.0/8,DIRECT", "MATCH,PROXY"});
  // As text these hosts would hit the keyword rules at 0 or 1 and tunnel. Direct is possible only
  // if the literal goes straight to the IP-CIDR rule at 3.
  for (const char* host : {"10.1.2.3", " 10.1.2.3 ", "::ffff:10.1.2.3"}) {
    EXPECT_EQ(e->DecideHost(host), Action::Direct) << host;
  }
  EXPECT_EQ(e->DecideHost("10.1.2.3."), Action::Tunnel) << "a name, not a literal";
}

TEST(Engine, LearnedAddressesDecideNamesUnlessNoResolve) {
  auto resolvable = EngineOf({"DOMAIN,tunnel.example,PROXY", "IP-CIDR,1.2.3.0/24,DIRECT", "MATCH,PROXY"});
  auto pinned = EngineOf({"IP-CIDR,1.2.3.0/24,DIRECT,no-resolve", "MATCH,PROXY"});
  std::vector<std::string> asked;
  // Records the name it is asked for, so the test sees both the normalized spelling and whether a
  // lookup took place at all.
  LookupFunc lookup = [&](std::string_view host) {
    asked.emplace_back(host);
    if (host == "cdn.example") return std::vector<Addr>{A("9.9.9.9"), A("::ffff:1.2.3.4")};
    return std::vector<Addr>{};
  };
  EXPECT_EQ(resolvable->DecideHostWithLookup("CDN.example.", lookup), Action::Direct);
  EXPECT_EQ(asked, std::vector<std::string>{"cdn.example"});
  EXPECT_EQ(resolvable->DecideHostWithLookup("other.example", lookup), Action::Tunnel);
  EXPECT_EQ(resolvable->DecideHost("cdn.example"), Action::Tunnel);
  // Earlier lookups left entries here; without clearing them the emptiness check below would fail.
  asked.clear();
  EXPECT_EQ(resolvable->DecideHostWithLookup("tunnel.example", lookup), Action::Tunnel);
  EXPECT_TRUE(asked.empty()) << "a rule before every resolvable IP-CIDR already decides";
  // no-resolve keeps the block from deciding a name through its addresses, yet the next line shows
  // that it still decides the address itself.
  EXPECT_EQ(pinned->DecideHostWithLookup("cdn.example", lookup), Action::Tunnel);
  EXPECT_EQ(pinned->DecideIP(A("1.2.3.4")), Action::Direct);
}

TEST(Engine, EmptyEngineTunnelsEverything) {
  auto e = NewEngine({});
  EXPECT_EQ(e->DecideHost("baidu.com"), Action::Tunnel);
  EXPECT_EQ(e->DecideIP(A("10.0.0.1"), {"baidu.com"}), Action::Tunnel);
  EXPECT_TRUE(e->DirectPrefixes().empty());
}

TEST(Engine, BuiltInDirectPrefixesInLineOrder) {
  EXPECT_EQ(Texts(DefaultEngine()->DirectPrefixes()),
            (std::vector<std::string>{"112.65.193.0/24", "182.50.10.0/24", "220.196.139.0/24", "192.168.0.0/16",
                                      "10.0.0.0/8", "172.16.0.0/12", "127.0.0.0/8"}));
}

TEST(Engine, DirectPrefixesLeaveOutWhatEarlierRulesTunnel) {
  // A tunnel rule inside a direct block away from its network address: the
  // whole /8 as an exemption would carry 10.1.x.x past the tunnel.
  auto leak = EngineOf({"IP-CIDR,10.1.0.0/16,PROXY", "IP-CIDR,10.0.0.0/8,DIRECT"});
  auto pieces = leak->DirectPrefixes();
  EXPECT_EQ(pieces.size(), 8u);
  for (const auto& p : pieces) EXPECT_FALSE(p.Overlaps(*ParsePrefix("10.1.0.0/16"))) << p.String();
  EXPECT_EQ(pieces.front().String(), "10.128.0.0/9");

  // A tunnel rule on the network address: dropping the whole /8 would leave
  // 10.200.0.1, decided direct, without any route (its packets are dropped).
  auto hole = EngineOf({"IP-CIDR,10.0.0.0/16,PROXY", "IP-CIDR,10.0.0.0/8,DIRECT"});
  EXPECT_EQ(hole->DecideIP(A("10.200.0.1")), Action::Direct);
  bool covered = false;
  for (const auto& p : hole->DirectPrefixes()) covered |= p.Contains(A("10.200.0.1"));
  EXPECT_TRUE(covered);

  // The earlier tunnel rule covers the direct block completely, so nothing of it remains. On the
  // next line a leading MATCH does the same.
  EXPECT_TRUE(EngineOf({"IP-CIDR,10.0.0.0/8,PROXY", "IP-CIDR,10.1.0.0/16,DIRECT"})->DirectPrefixes().empty());
  EXPECT_TRUE(EngineOf({"MATCH,PROXY", "IP-CIDR,10.1.0.0/16,DIRECT"})->DirectPrefixes().empty());
  // After a direct MATCH, later tunnel rules decide nothing.
  EXPECT_EQ(Texts(EngineOf({"MATCH,DIRECT", "IP-CIDR,10.1.2.0/24,PROXY", "IP-CIDR,10.1.0.0/16,DIRECT"})
                      ->DirectPrefixes()),
            std::vector<std::string>{"10.1.0.0/16"});
  // Other families do not cut.
  EXPECT_EQ(Texts(EngineOf({"IP-CIDR,::ffff:10.0.0.0/104,PROXY", "IP-CIDR,10.0.0.0/8,DIRECT"})->DirectPrefixes()),
            std::vector<std::string>{"10.0.0.0/8"});
  // A mapped direct block decides nothing: its addresses are decided as IPv4.
  auto mapped = EngineOf({"IP-CIDR,::ffff:10.0.0.0/104,DIRECT", "MATCH,PROXY"});
  EXPECT_EQ(mapped->DecideIP(A("::ffff:10.0.0.1")), Action::Tunnel);
  EXPECT_TRUE(mapped->DirectPrefixes().empty());
}

// Over random rule sets inside one /24: every address in a direct prefix is
// decided direct (no leak), and every address that a direct IP-CIDR rule
// decides lies in one (no black hole).
TEST(Engine, DirectPrefixesMatchTheAddressDecision) {
  // The fixed seed repeats the same rule sets on each run of a build, so a failure can be
  // reproduced.
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> lines;
    int n = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < n; ++i) {
      if (rng() % 10 == 0) {
        lines.push_back(rng() % 2 ? "MATCH,DIRECT" : "MATCH,PROXY");
        continue;
      }
      // Lengths run from 24 to 32, so the blocks nest and overlap often within the 256 addresses
      // checked below.
      int bits = 24 + static_cast<int>(rng() % 9);
      lines.push_back("IP-CIDR,10.0.0." + std::to_string(rng() % 256) + "/" + std::to_string(bits) +
                      (rng() % 2 ? ",DIRECT" : ",PROXY"));
    }
    auto e = EngineOf(lines);
    const auto& prefixes = e->DirectPrefixes();
    for (int host = 0; host < 256; ++host) {
      Addr addr = Addr::V4(10, 0, 0, static_cast<std::uint8_t>(host));
      // The reference answer: scan in order and stop at the first rule that matches, with -1 when
      // none does.
      int decider = -1;
      for (int i = 0; i < n && decider < 0; ++i) {
        const Rule& r = e->rules()[i];
        if (r.Type == RuleType::Match || ParsePrefix(r.Payload)->Contains(addr)) decider = i;
      }
      // A direct MATCH is left out on purpose. It makes addresses direct without naming a block,
      // so they need not appear among the prefixes.
      bool by_direct_cidr = decider >= 0 && e->rules()[decider].Type == RuleType::IPCIDR &&
                            e->rules()[decider].Action == Action::Direct;
      bool listed = false;
      for (const auto& p : prefixes) listed |= p.Contains(addr);
      SCOPED_TRACE(testing::Message() << "round " << round << " host " << host << " rules "
                                      << testing::PrintToString(lines));
      if (listed) {
        ASSERT_EQ(e->DecideIP(addr), Action::Direct);
      }
      if (by_direct_cidr) {
        ASSERT_TRUE(listed);
      }
    }
  }
}

TEST(Engine, RemoteCompositionPutsRemoteRulesFirst) {
  auto e = remotePriorityEngine(ParseRules({"DOMAIN-SUFFIX,corp.example,DIRECT", "MATCH,DIRECT", "DOMAIN,a.b,PROXY"}));
  // One remote rule, 55 built-in domain rules and the closing MATCH make 57. The remote part
  // therefore ends at 1 and the built-in part at 56, where the MATCH sits.
  ASSERT_EQ(e->rules().size(), 57u);
  EXPECT_TRUE(e->remotePriority());
  EXPECT_EQ(e->remoteEnd(), 1);
  EXPECT_EQ(e->localEnd(), 56);
  EXPECT_EQ(e->rules()[0].Payload, "corp.example");
  EXPECT_EQ(std::vector<Rule>(e->rules().begin() + 1, e->rules().begin() + 56), builtinDomainRules());
  EXPECT_EQ(e->rules()[56], (Rule{RuleType::Match, "", Action::Direct, false}));
  EXPECT_EQ(e->DecideHost("a.b"), Action::Direct);  // the line after the remote MATCH is dropped
  EXPECT_EQ(e->DecideHost("openai.com"), Action::Tunnel);

  // Without a remote MATCH, the composition closes with a tunnelling one of its own.
  auto plain = remotePriorityEngine(ParseRules({"DOMAIN-SUFFIX,baidu.com,PROXY"}));
  EXPECT_EQ(plain->rules().back(), (Rule{RuleType::Match, "", Action::Tunnel, false}));
  EXPECT_EQ(plain->DecideHost("www.baidu.com"), Action::Tunnel);  // remote beats built-in
  EXPECT_EQ(plain->DecideHost("jd.com"), Action::Direct);
  EXPECT_EQ(plain->DecideIP(A("192.168.1.1")), Action::Tunnel) << "built-in IP-CIDR rules are not composed";
  EXPECT_TRUE(plain->DirectPrefixes().empty());

  // An empty remote list gives an empty engine, not the built-in rules alone: jd.com, direct in
  // the composition above, tunnels here.
  auto empty = remotePriorityEngine({});
  EXPECT_TRUE(empty->rules().empty());
  EXPECT_EQ(empty->DecideHost("jd.com"), Action::Tunnel);
}

// SHA-256 of the composition head, a zero byte and the canonical lines
// joined by zero bytes.
RuleKey KeyOf(std::string head, const std::vector<Rule>& rules) {
  std::string text = head + '\0';
  // The separator is built as a one-character string because a "\0" literal would append nothing.
  // It keeps line boundaries in the hash; an empty list leaves just the head and its zero byte.
  for (std::size_t i = 0; i < rules.size(); ++i) text += (i ? std::string(1, '\0') : "") + rules[i].String();
  RuleKey key;
  crypto_hash_sha256(key.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return key;
}

TEST(Engine, RuleKeyCoversRulesAndComposition) {
  auto rules = DefaultRules();
  // The head spells remotePriority, remoteEnd and localEnd, so an engine made without composition
  // starts with false/0/0.
  EXPECT_EQ(DefaultEngine()->ruleKey(), KeyOf("false/0/0", rules));
  EXPECT_EQ(remotePriorityEngine({})->ruleKey(), KeyOf("true/0/0", {}));
  EXPECT_NE(NewEngine({})->ruleKey(), remotePriorityEngine({})->ruleKey());

  auto remote = remotePriorityEngine(ParseRules({"DOMAIN,a.b,DIRECT"}));
  EXPECT_EQ(remote->ruleKey(), KeyOf("true/1/56", remote->rules())) << "the counts are part of the key";
  EXPECT_NE(NewEngine(remote->rules())->ruleKey(), remote->ruleKey()) << "same rules, other composition";
  auto changed = rules;
  changed[0].Action = Action::Direct;
  EXPECT_NE(NewEngine(changed)->ruleKey(), DefaultEngine()->ruleKey());
  EXPECT_EQ(DefaultEngine()->ruleKey(), DefaultEngine()->ruleKey());
}

}  // namespace
}  // namespace tamrel::splitrule
