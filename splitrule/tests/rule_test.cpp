/*
 * Checks the way from a rule's text line to a Rule and back. ParseRule either normalises a line or
 * rejects it whole, String writes the one canonical spelling, and ParseRules applies the parser to
 * a list, passing over rejected lines until MaxRules rules are kept. The tables hold the accepted
 * spellings and the limits, so a change to the grammar should show up as a changed row here.
 */
#include <gtest/gtest.h>

#include "splitrule/rule.h"

namespace tamrel::splitrule {
namespace {

TEST(Rule, ParseTable) {
  struct Case {
    std::string line;
    // Empty means that the line must be rejected.
    std::optional<Rule> want;
  };
  // The longest label accepted. The rejected rows go one byte past a limit each: the 254-byte name
  // ends in a label of only 62, so its total length alone is at fault.
  const std::string label63(63, 'a');
  // 63 + 1 + 63 + 1 + 63 + 1 + 61 = 253 bytes.
  const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  const Case cases[] = {
      {"  domain-suffix , Example.COM. , direct ", Rule{RuleType::DomainSuffix, "example.com", Action::Direct, false}},
      {"DOMAIN,a.b,Proxy", Rule{RuleType::Domain, "a.b", Action::Tunnel, false}},
      {"DOMAIN-KEYWORD,goo_gle-1,TUNNEL", Rule{RuleType::DomainKeyword, "goo_gle-1", Action::Tunnel, false}},
      {"IP-CIDR,10.1.2.3/8,PROXY", Rule{RuleType::IPCIDR, "10.0.0.0/8", Action::Tunnel, false}},
      {"IP-CIDR,10.0.0.0/8,DIRECT,NO-RESOLVE", Rule{RuleType::IPCIDR, "10.0.0.0/8", Action::Direct, true}},
      {"IP-CIDR,2001:DB8::1/32,direct", Rule{RuleType::IPCIDR, "2001:db8::/32", Action::Direct, false}},
      {"IP-CIDR,::ffff:1.2.3.4/120,DIRECT", Rule{RuleType::IPCIDR, "::ffff:1.2.3.0/120", Action::Direct, false}},
      {"DOMAIN,a.b,DIRECT,no-resolve", Rule{RuleType::Domain, "a.b", Action::Direct, false}},
      {"MATCH,DIRECT", Rule{RuleType::Match, "", Action::Direct, false}},
      {"match,proxy,no-resolve", Rule{RuleType::Match, "", Action::Tunnel, false}},
      {"\u00a0DOMAIN,a.b,DIRECT\u3000", Rule{RuleType::Domain, "a.b", Action::Direct, false}},
      {"DOMAIN," + name253 + ",DIRECT", Rule{RuleType::Domain, name253, Action::Direct, false}},
      {"DOMAIN," + label63 + ".com,DIRECT", Rule{RuleType::Domain, label63 + ".com", Action::Direct, false}},
      // Rejected lines.
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"MATCH", std::nullopt},
      {"MATCH,", std::nullopt},
      {"DOMAIN,a.b", std::nullopt},
      {"DOMAIN,a.b,REJECT", std::nullopt},
      {"DOMAIN,a.b,DIRECT,extra", std::nullopt},
      {"IP-CIDR,10.0.0.0/8,DIRECT,no-resolve,bogus", std::nullopt},
      {"GEOIP,CN,DIRECT", std::nullopt},
      {"IP-CIDR,10.0.0.1,DIRECT", std::nullopt},
      {"IP-CIDR,10.0.0.0/33,DIRECT", std::nullopt},
      {"IP-CIDR,10.0.0.0/-0,DIRECT", std::nullopt},  // not a /0: that would send everything direct
      {"IP-CIDR,fe80::1%eth0/64,DIRECT", std::nullopt},
      {"DOMAIN,.a.b,DIRECT", std::nullopt},
      {"DOMAIN,a..b,DIRECT", std::nullopt},
      {"DOMAIN,a b,DIRECT", std::nullopt},
      {"DOMAIN,a.b:80,DIRECT", std::nullopt},
      {"DOMAIN,a/b,DIRECT", std::nullopt},
      {"DOMAIN,,DIRECT", std::nullopt},
      {"DOMAIN,.,DIRECT", std::nullopt},
      {"DOMAIN," + name253 + "b,DIRECT", std::nullopt},          // 254 bytes
      {"DOMAIN," + label63 + "a.com,DIRECT", std::nullopt},      // label of 64
      {"DOMAIN,b\xc3\xbc" "cher.de,DIRECT", std::nullopt},       // non-ASCII
      {"DOMAIN-KEYWORD,\xe4\xbe\x8b,DIRECT", std::nullopt},
      {"# DOMAIN,a.b,DIRECT", std::nullopt},
      {"//DOMAIN,a.b,DIRECT", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = ParseRule(c.line);
    EXPECT_EQ(got, c.want) << "line: " << c.line;
  }
}

TEST(Rule, CanonicalTextRoundTrips) {
  struct Case {
    const char* line;
    const char* canonical;
  };
  // Types and actions come out in upper case, no-resolve in lower case, and TUNNEL is written as
  // PROXY.
  const Case cases[] = {
      {"ip-cidr, 10.1.2.3/8 , proxy", "IP-CIDR,10.0.0.0/8,PROXY"},
      {"IP-CIDR,192.168.0.0/16,DIRECT,No-Resolve", "IP-CIDR,192.168.0.0/16,DIRECT,no-resolve"},
      {"IP-CIDR,2001:0db8:0:0::/48,TUNNEL", "IP-CIDR,2001:db8::/48,PROXY"},
      {"domain-suffix,Example.com.,direct", "DOMAIN-SUFFIX,example.com,DIRECT"},
      {"DOMAIN,a.b,direct,no-resolve", "DOMAIN,a.b,DIRECT"},
      {"DOMAIN-KEYWORD,ads,proxy", "DOMAIN-KEYWORD,ads,PROXY"},
      {"MATCH,Proxy", "MATCH,PROXY"},
      {"MATCH,direct", "MATCH,DIRECT"},
  };
  for (const auto& c : cases) {
    auto rule = ParseRule(c.line);
    // Must stop the test on failure, since the next lines dereference the rule.
    ASSERT_TRUE(rule) << c.line;
    EXPECT_EQ(rule->String(), c.canonical);
    // The canonical text must give back an equal Rule, so storing a rule as text loses nothing.
    EXPECT_EQ(ParseRule(rule->String()), rule) << c.line;
  }
}

TEST(Rule, ParseRulesSkipsRejectedAndStopsAtTheLimit) {
  std::vector<std::string> many;
  for (int i = 0; i < 600; ++i) many.push_back("DOMAIN,host" + std::to_string(i) + ".example,DIRECT");
  auto first = ParseRules(many);
  ASSERT_EQ(first.size(), MaxRules);
  EXPECT_EQ(first.front().Payload, "host0.example");
  // Counting from 0, the 512th rule is host511; the remaining 88 lines are left out.
  EXPECT_EQ(first.back().Payload, "host511.example");

  // The limit counts kept rules, not lines read: 100 rejected lines come before 512 good ones, and
  // all 512 must still be returned. Counting lines would leave only 412.
  std::vector<std::string> mixed(100, "not a rule");
  mixed.insert(mixed.end(), many.begin(), many.begin() + 512);
  auto second = ParseRules(mixed);
  ASSERT_EQ(second.size(), MaxRules);
  EXPECT_EQ(second.front().Payload, "host0.example");
}

}  // namespace
}  // namespace tamrel::splitrule
