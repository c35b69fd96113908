#include "cmd/tamrel-winclient/winnet/split_material.h"

#include <gtest/gtest.h>

#include "splitrule/controller.h"
#include "splitrule/rules_json.h"

namespace tamrel::winclient {
namespace {

base::Addr ip(std::string_view text) { return *base::ParseAddr(text); }

// The session's DNS policy, refusing texts that do not start with "{".
class fakeDNSPolicy final : public sessionDNSPolicy {
 public:
  std::string policy;
  int resets = 0;
  std::string DNSPolicyJSON() const override { return policy; }
  void ResetDNSPolicy() override {
    ++resets;
    policy.clear();
  }
  bool SetDNSPolicy(std::string_view text) override {
    if (text.empty() || text.front() != '{') return false;
    policy = std::string(text);
    return true;
  }
};

// Every test leaves the process's controller as it found it.
class SplitMaterialTest : public ::testing::Test {
 protected:
  void TearDown() override { resetSplitMaterial(); }
};

TEST_F(SplitMaterialTest, RulesThenPolicyAllOrNothing) {
  std::vector<std::string> tooMany(splitrule::MaxRules + 1, "IP-CIDR,203.0.113.0/24,DIRECT");
  const std::string policy = R"({"fallback":[],"filter":[],"nameservers":["9.9.9.9"]})";
  struct Case {
    std::string name;
    std::string rules, policy;
    std::string error;         // empty: accepted
    bool remoteRulesInForce;   // 10.1.2.3 goes through the tunnel under the remote rules
    std::string policyAfter;
  };
  const Case cases[] = {
      {"no material: built-in rules stay", "", "", "", false, ""},
      {"rules and policy", R"(["MATCH,PROXY"])", policy, "", true, policy},
      {"blank texts are none", "  ", " \n", "", false, ""},
      {"as many rules as allowed", splitrule::StringsJSON(std::vector<std::string>(splitrule::MaxRules, "MATCH,PROXY")),
       "", "", true, ""},
      {"more than 512 rules", splitrule::StringsJSON(tooMany), policy, "tamrel/winclient: split rules rejected", false,
       ""},
      {"a bad rule line", R"(["MATCH,PROXY","NOT A RULE"])", policy, "tamrel/winclient: split rules rejected", false,
       ""},
      {"rules not a list", R"({"rules":1})", policy, "tamrel/winclient: split rules rejected", false, ""},
      {"refused policy", R"(["MATCH,PROXY"])", "[1]", "tamrel/winclient: DNS policy rejected", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakeDNSPolicy holder;
    LeaseMaterial material;
    material.SplitRulesJSON = c.rules;
    material.DNSPolicyJSON = c.policy;
    base::Error err = applySplitMaterial(holder, material);
    EXPECT_EQ(err ? err.Message() : "", c.error);
    const bool tunnelled = splitrule::DefaultController().DecideIP(ip("10.1.2.3")) == splitrule::Action::Tunnel;
    EXPECT_EQ(tunnelled, c.remoteRulesInForce);
    EXPECT_EQ(holder.policy, c.policyAfter);
    resetSplitMaterial();
  }
}

TEST_F(SplitMaterialTest, ResetPutsTheControllerBackAndResetsEveryHolder) {
  splitrule::Controller& controller = splitrule::DefaultController();
  ASSERT_TRUE(controller.SetRemoteRules({"MATCH,PROXY"}));
  controller.SetLocalAddrs({ip("10.66.0.2")});
  controller.SetRouteApplier([] { return base::Error(); });
  applySplitTunnelRoutes({" 10.0.0.0/8 ", "0.0.0.0/0", "not a route"});
  EXPECT_TRUE(controller.InTunnelPrefix(ip("10.1.2.3")));
  EXPECT_FALSE(controller.InTunnelPrefix(ip("8.8.8.8")));  // the takeover lets nothing through

  fakeDNSPolicy first, second;
  resetSplitMaterial({&first, &second});
  EXPECT_EQ(controller.DecideIP(ip("10.1.2.3")), splitrule::Action::Direct);
  EXPECT_FALSE(controller.LocalSourceGuardActive());
  EXPECT_FALSE(controller.RouteGateActive());
  EXPECT_FALSE(controller.InTunnelPrefix(ip("10.1.2.3")));
  EXPECT_EQ(first.resets, 1);
  EXPECT_EQ(second.resets, 1);
}

TEST(PartitionDNSCommands, ByTheJoinedArguments) {
  const wintun::SetupCommand address{"netsh", {"interface", "ipv4", "set", "address", "name=\"Tamrel-TUN\""}};
  const wintun::SetupCommand mtu{"netsh", {"interface", "ipv4", "set", "subinterface", "mtu=1400"}};
  const wintun::SetupCommand dns{"netsh", {"interface", "ipv4", "set", "dnsservers", "name=\"Tamrel-TUN\""}};
  const wintun::SetupCommand moreDNS{"netsh", {"interface", "ipv4", "add", "dnsservers", "index=2"}};
  const wintun::SetupCommand split{"netsh", {"dns", "servers"}};  // "dns servers" is not "dnsservers"
  auto [other, dnsCommands] = partitionDNSCommands({address, dns, mtu, moreDNS, split});
  EXPECT_EQ(other, (std::vector<wintun::SetupCommand>{address, mtu, split}));
  EXPECT_EQ(dnsCommands, (std::vector<wintun::SetupCommand>{dns, moreDNS}));
}

TEST(HasDefaultTakeover, IPv4PrefixOfLengthZeroOrOne) {
  struct Case {
    std::vector<std::string> routes;
    bool takeover;
  };
  const Case cases[] = {
      {{"0.0.0.0/0"}, true},
      {{" 128.0.0.0/1 "}, true},
      {{"10.0.0.0/8", "0.0.0.0/1"}, true},
      {{"10.0.0.0/8", "0.0.0.0/2"}, false},
      {{"::/0"}, false},
      {{"default"}, false},
      {{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(hasDefaultTakeover(c.routes), c.takeover);
}

}  // namespace
}  // namespace tamrel::winclient
