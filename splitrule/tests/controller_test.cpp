#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <thread>

#include "splitrule/controller.h"
#include "splitrule/tests/controller_dns_fixture.h"

namespace tamrel::splitrule {
namespace {

using base::Addr;
using base::ParseAddr;
using fixture::Learn;

Addr A(const char* text) { return *ParseAddr(text); }

const std::vector<std::string> kBuiltInExempt = {"10.0.0.0/8",     "112.65.193.0/24", "127.0.0.0/8",
                                                 "172.16.0.0/12",  "182.50.10.0/24",  "192.168.0.0/16",
                                                 "220.196.139.0/24"};

// The 24 pieces of 10.0.0.0/8 around 10.1.2.3, in byte order of their texts.
std::vector<std::string> TenWithout10_1_2_3() {
  std::vector<std::string> out = {"10.0.0.0/16", "10.1.0.0/23", "10.1.128.0/17", "10.1.16.0/20", "10.1.2.0/31",
                                  "10.1.2.2/32", "10.1.3.0/24", "10.1.32.0/19",  "10.1.4.0/22",  "10.1.64.0/18",
                                  "10.1.8.0/21", "10.128.0.0/9", "10.16.0.0/12", "10.2.0.0/15",  "10.32.0.0/11",
                                  "10.4.0.0/14", "10.64.0.0/10", "10.8.0.0/13",  "10.1.2.4/30",  "10.1.2.8/29",
                                  "10.1.2.16/28", "10.1.2.32/27", "10.1.2.64/26", "10.1.2.128/25"};
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> Merge(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  std::sort(a.begin(), a.end());
  return a;
}

class ControllerTest : public ::testing::Test {
 protected:
  base::ManualClock clock_;
  Controller c_{&clock_};
};

TEST_F(ControllerTest, FreshControllerUsesBuiltInRules) {
  EXPECT_EQ(c_.DecideIP(A("10.1.2.3")), Action::Direct);
  EXPECT_EQ(c_.DecideIP(A("1.1.1.1")), Action::Tunnel);
  EXPECT_EQ(c_.DecideHost("www.baidu.com"), Action::Direct);
  EXPECT_EQ(c_.ExemptCIDRs(), kBuiltInExempt);
}

TEST_F(ControllerTest, RemoteRulesAreTakenWholeOrNotAtAll) {
  EnginePtr builtin = c_.engine();
  std::vector<std::string> too_many(MaxRules + 1, "DOMAIN,a.example,PROXY");
  EXPECT_FALSE(c_.SetRemoteRules(too_many));
  std::vector<std::string> one_bad(9, "DOMAIN,a.example,PROXY");
  one_bad.insert(one_bad.begin() + 4, "# comment");
  EXPECT_FALSE(c_.SetRemoteRules(one_bad));
  EXPECT_EQ(c_.engine(), builtin);

  EXPECT_TRUE(c_.SetRemoteRules(std::vector<std::string>(MaxRules, "DOMAIN,a.example,DIRECT")));
  EXPECT_EQ(c_.DecideHost("a.example"), Action::Direct);
  EXPECT_TRUE(c_.SetRemoteRules({}));
  EXPECT_EQ(c_.DecideIP(A("10.1.2.3")), Action::Tunnel);
  EXPECT_EQ(c_.DecideHost("www.baidu.com"), Action::Tunnel);
  EXPECT_TRUE(c_.ExemptCIDRs().empty());
  c_.ResetRules();
  EXPECT_EQ(c_.DecideIP(A("10.1.2.3")), Action::Direct);
  EXPECT_EQ(c_.engine()->ruleKey(), builtin->ruleKey());
}

TEST_F(ControllerTest, LearnedAddressesDecideHostsAndAddresses) {
  ASSERT_TRUE(c_.SetRemoteRules({"IP-CIDR,1.2.3.0/24,DIRECT", "IP-CIDR,5.6.7.0/24,DIRECT,no-resolve"}));
  EXPECT_EQ(c_.DecideHost("cdn.example"), Action::Tunnel);
  ASSERT_EQ(Learn(c_.dns(), "cdn.example", {A("1.2.3.4")}), 1);
  ASSERT_EQ(Learn(c_.dns(), "pinned.example", {A("5.6.7.8")}), 1);
  EXPECT_EQ(c_.DecideHost("CDN.example."), Action::Direct);
  EXPECT_EQ(c_.DecideHost("pinned.example"), Action::Tunnel);

  c_.ResetRules();
  ASSERT_EQ(Learn(c_.dns(), "chat.openai.com", {A("10.1.2.3")}), 1);
  EXPECT_EQ(c_.DecideIP(A("10.1.2.3")), Action::Tunnel);
  EXPECT_EQ(c_.DecideIP(A("::ffff:10.1.2.3")), Action::Tunnel);
  EXPECT_EQ(c_.DecideIP(A("10.1.2.4")), Action::Direct);
}

// A learned address that the rules send through the tunnel must not ride
// on a direct block's exemption route: the system would carry it past the
// tunnel although every decision says "tunnel".
TEST_F(ControllerTest, ExemptionsCutOutTunnelledLearnedAddresses) {
  ASSERT_EQ(Learn(c_.dns(), "chat.openai.com", {A("10.1.2.3")}), 1);
  ASSERT_EQ(c_.DecideIP(A("10.1.2.3")), Action::Tunnel);
  std::vector<std::string> want = Merge(TenWithout10_1_2_3(), {kBuiltInExempt.begin() + 1, kBuiltInExempt.end()});
  EXPECT_EQ(c_.ExemptCIDRs(), want);
}

// Names displaced from an address under one rule set leave it uncertain
// under another: it becomes a guard and is cut out of its direct block.
TEST_F(ControllerTest, GuardsAreCutOutOfDirectBlocks) {
  for (const char* name : {"baidu.com", "qq.com", "jd.com", "csdn.net", "taobao.com"}) {
    ASSERT_EQ(Learn(c_.dns(), name, {A("10.1.2.3")}), 1) << name;
  }
  EXPECT_EQ(c_.ExemptCIDRs(), Merge(kBuiltInExempt, {"10.1.2.3/32"}));
  ASSERT_TRUE(c_.SetRemoteRules({"IP-CIDR,10.0.0.0/8,DIRECT"}));
  auto guards = c_.dns().exemptionGuards(c_.engine().get());
  ASSERT_EQ(guards.hosts.size(), 1u);
  EXPECT_EQ(guards.hosts[0].String(), "10.1.2.3/32");
  EXPECT_EQ(c_.ExemptCIDRs(), TenWithout10_1_2_3());
}

TEST_F(ControllerTest, HeldAddressesLeaveTheListUntilReleased) {
  ASSERT_EQ(Learn(c_.dns(), "www.baidu.com", {A("1.2.3.4")}, 86400), 1);
  EXPECT_EQ(c_.ExemptCIDRs(), Merge(kBuiltInExempt, {"1.2.3.4/32"}));
  c_.HoldWindowRoute(A("::ffff:1.2.3.4"));
  EXPECT_EQ(c_.ExemptCIDRs(), kBuiltInExempt);
  clock_.Advance(std::chrono::seconds(599));
  EXPECT_EQ(c_.ExemptCIDRs(), kBuiltInExempt);
  clock_.Advance(std::chrono::seconds(1));
  EXPECT_EQ(c_.ExemptCIDRs(), Merge(kBuiltInExempt, {"1.2.3.4/32"}));
}

TEST_F(ControllerTest, OverflowingMapEmptiesTheExemptions) {
  for (int i = 0; i < static_cast<int>(dnsMapMax); ++i) {
    Addr addr = Addr::V4(100, 64, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i));
    ASSERT_EQ(Learn(c_.dns(), "h" + std::to_string(i) + ".jd.com", {addr}, 100 + i), 1);
  }
  EXPECT_FALSE(c_.ExemptCIDRs().empty());
  ASSERT_EQ(Learn(c_.dns(), "late.jd.com", {A("100.65.0.1")}, 100000), 1);
  EXPECT_TRUE(c_.ExemptCIDRs().empty());
  EXPECT_EQ(c_.DecideIP(A("192.168.1.1")), Action::Tunnel);
  clock_.Advance(std::chrono::seconds(100));
  EXPECT_FALSE(c_.ExemptCIDRs().empty());
}

TEST_F(ControllerTest, LocalSourceGuard) {
  EXPECT_TRUE(c_.SourceAllowed(A("8.8.8.8")));
  c_.SetLocalAddrs({A("10.7.0.2"), A("::ffff:100.96.0.5")});
  EXPECT_TRUE(c_.SourceAllowed(A("10.7.0.2")));
  EXPECT_TRUE(c_.SourceAllowed(A("100.96.0.5")));
  EXPECT_TRUE(c_.SourceAllowed(A("::ffff:10.7.0.2")));
  EXPECT_FALSE(c_.SourceAllowed(A("10.7.0.3")));
  EXPECT_FALSE(c_.SourceAllowed(Addr()));
  c_.SetLocalAddrs({Addr(), Addr()});
  EXPECT_TRUE(c_.SourceAllowed(A("10.7.0.3")));
  c_.SetLocalAddrs({A("10.7.0.2")});
  c_.SetLocalAddrs({});
  EXPECT_TRUE(c_.SourceAllowed(A("10.7.0.3")));
}

TEST(DefaultControllerTest, IsOneInstance) {
  EXPECT_EQ(&DefaultController(), &DefaultController());
  EXPECT_EQ(DefaultController().DecideIP(A("192.168.0.1")), Action::Direct);
}

// Every entry point at once from many tasks; meant for the thread sanitizer.
// Each task goes on until every one has done its rounds, so all of them
// overlap however the threads are scheduled.
TEST(ControllerConcurrencyTest, DecisionsRuleSwapsAndSyncsRace) {
  constexpr int kRounds = 100;
  base::ManualClock clock;
  Controller c(&clock, std::chrono::milliseconds(200));
  c.SetRouteApplier([&c] {
    c.MarkRoutesApplied(c.ExemptCIDRs());
    return base::Error();
  });
  // One round of each task, given the round's number.
  std::vector<std::function<void(int)>> rounds;
  rounds.push_back([&](int i) {
    Learn(c.dns(), "h" + std::to_string(i % 50) + (i % 3 ? ".jd.com" : ".openai.com"),
          {Addr::V4(10, 9, 0, static_cast<std::uint8_t>(i))});
  });
  rounds.push_back([&](int) {
    c.SetRemoteRules({"IP-CIDR,10.0.0.0/8,DIRECT", "DOMAIN-SUFFIX,jd.com,DIRECT"});
    c.ResetRules();
    c.SetLocalAddrs({A("10.7.0.2")});
    c.SetLocalAddrs({});
    c.SetTunnelPrefixes({*base::ParsePrefix("10.9.0.0/16")});
    c.SetTunnelPrefixes({});
  });
  for (int t = 0; t < 3; ++t) {
    rounds.push_back([&, t](int i) {
      Addr addr = Addr::V4(10, 9, 0, static_cast<std::uint8_t>(i + t));
      if (c.DecideIP(addr) == Action::Direct && !c.RoutesApplied(addr)) c.HoldWindowRoute(addr);
      c.DecideHost("h1.jd.com");
      c.SourceAllowed(addr);
      c.InTunnelPrefix(addr);
    });
  }
  rounds.push_back([&](int) {
    // A loaded sanitizer run may overrun the short wait; only a failure of the run itself counts.
    base::Error err = c.SyncExemptRoutes();
    EXPECT_TRUE(err.ok() || base::Is(err, errExemptSyncTimeout)) << err.Message();
  });

  std::atomic<bool> stop{false};
  std::latch all_ran(static_cast<std::ptrdiff_t>(rounds.size()));
  std::vector<std::jthread> tasks;
  for (const auto& round : rounds) {
    tasks.emplace_back([&] {
      for (int i = 0; !stop; ++i) {
        round(i);
        if (i + 1 == kRounds) all_ran.count_down();
      }
    });
  }
  all_ran.wait();
  stop = true;
}

}  // namespace
}  // namespace tamrel::splitrule
