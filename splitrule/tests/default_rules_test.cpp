/*
 * Pins the built-in rule list by position: domain suffixes first, then address ranges, one exact
 * domain and the final catch-all, so adding, dropping or reordering a rule fails here.
 */
#include "splitrule/default_rules.h"

#include <gtest/gtest.h>

namespace tamrel::splitrule {
namespace {

TEST(DefaultRules, HaveTheFixedShape) {
  auto rules = DefaultRules();
  ASSERT_EQ(rules.size(), 63u);
  for (int i = 0; i < 63; ++i) {
    const Rule& r = rules[i];
    int line = i + 1;
    if (line <= 54) {
      EXPECT_EQ(r.Type, RuleType::DomainSuffix) << line;
      EXPECT_EQ(r.Action, line <= 28 ? Action::Tunnel : Action::Direct) << line;
    } else if (line <= 61) {
      EXPECT_EQ(r.Type, RuleType::IPCIDR) << line;
      EXPECT_EQ(r.Action, Action::Direct) << line;
      EXPECT_TRUE(r.NoResolve) << line;
    } else if (line == 62) {
      EXPECT_EQ(r.Type, RuleType::Domain);
      EXPECT_EQ(r.Action, Action::Direct);
    } else {
      EXPECT_EQ(r.Type, RuleType::Match);
      EXPECT_EQ(r.Action, Action::Tunnel);
    }
  }
  EXPECT_EQ(rules[57].String(), "IP-CIDR,192.168.0.0/16,DIRECT,no-resolve");
  EXPECT_EQ(builtinDomainRules().size(), 55u);
}

}  // namespace
}  // namespace tamrel::splitrule
