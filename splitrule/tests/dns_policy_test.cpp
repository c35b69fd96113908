/*
 * Tests how a DNS policy is read from JSON, matched against hosts, written back and merged with
 * the session's servers, then how DNSResolver acts on it. The resolver tests share a fixture in
 * which a Controller supplies the split rules and FakeUpstream stands in for the network. Policies
 * enter through SetPolicyJSON and decide both the group a host gets and the servers ExchangeDirect
 * asks. Once RequireTunnelDNS has succeeded, policies outside its servers and direct exchanges are
 * refused.
 */
#include <gtest/gtest.h>

#include <optional>

#include "splitrule/controller.h"
#include "splitrule/dns_policy.h"
#include "splitrule/dns_resolver.h"
#include "splitrule/tests/dns_wire.h"

namespace tamrel::splitrule {
namespace {

using Strings = std::vector<std::string>;

// All three lists have the same type, so swapped arguments still compile; the order is
// nameservers, fallback, filter.
DNSPolicy With(Strings nameservers, Strings fallback, Strings filter) {
  return DNSPolicy{std::move(nameservers), std::move(fallback), std::move(filter)};
}

// For nameservers and fallback, a list that is missing, null or without one usable address leaves
// the default in place, but an explicit empty filter stays empty. Keys match in any case and the
// last one wins. Filter entries are lowered and lose a trailing dot, yet "x.test. ", with a space
// behind its dot, is dropped.
TEST(DNSPolicy, ParseTable) {
  const DNSPolicy def = DefaultDNSPolicy();
  // One more than the parser keeps, 8 servers and 64 filter entries. The surplus is cut from the
  // end and does not make the text invalid.
  Strings nine, sixty_five;
  for (int i = 1; i <= 9; ++i) nine.push_back("10.0.0." + std::to_string(i));
  for (int i = 0; i < 65; ++i) sixty_five.push_back("h" + std::to_string(i) + ".test");
  // Nothing is escaped, so items must not hold quotes or backslashes. Only the opening bracket is
  // in the string at the first item, hence no comma there.
  const auto json_list = [](const Strings& items) {
    std::string out = "[";
    for (const auto& s : items) out += (out.size() > 1 ? ",\"" : "\"") + s + "\"";
    return out + "]";
  };
  const struct {
    std::string text;
    std::optional<DNSPolicy> want;
  } cases[] = {
      {R"({"nameservers":[" 10.0.0.1 ","resolver","fd00::53%eth0"]})",
       With({"10.0.0.1", "fd00::53%eth0"}, def.Fallback, def.Filter)},
      {R"({"nameservers":[]})", def},
      {R"({"nameservers":["no address"],"fallback":["x"]})", def},
      {R"({"filter":[]})", With(def.Nameservers, def.Fallback, {})},
      {R"({"NameServers":["10.0.0.2"],"unknown":5})", With({"10.0.0.2"}, def.Fallback, def.Filter)},
      {R"({"nameservers":null})", def},
      {"null", def},
      {" { } ", def},
      {R"({"fallback":["10.0.0.9"],"FALLBACK":["10.0.0.8"]})", With(def.Nameservers, {"10.0.0.8"}, def.Filter)},
      {R"({"filter":["Corp.Example.","*.lan","a*.b","*.","x.test. "," y.test "]})",
       With(def.Nameservers, def.Fallback, {"corp.example", "*.lan", "y.test"})},
      {"{\"nameservers\":" + json_list(nine) + "}",
       With(Strings(nine.begin(), nine.begin() + 8), def.Fallback, def.Filter)},
      {"{\"filter\":" + json_list(sixty_five) + "}",
       With(def.Nameservers, def.Fallback, Strings(sixty_five.begin(), sixty_five.begin() + 64))},
      {"", std::nullopt},
      {"  \n", std::nullopt},
      {"[]", std::nullopt},
      {R"({"nameservers":[1]})", std::nullopt},
      {R"({"nameservers":"10.0.0.1"})", std::nullopt},
      {R"({"nameservers":["10.0.0.1"]} x)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseDNSPolicyJSON(c.text), c.want);
  }
}

// Entries are judged as they stand: LAN and lan. fail here, though the policy parser lowers
// capitals and strips a final dot before it keeps an entry.
TEST(DNSPolicy, FilterEntries) {
  const struct {
    const char* entry;
    bool ok;
  } entries[] = {
      {"lan", true}, {"*.lan", true}, {"a-b_c.example", true}, {"*.", false}, {"*", false},
      {"a*.lan", false}, {"*.*.lan", false}, {".lan", false}, {"lan.", false}, {"LAN", false},
      {"", false}, {"a b", false},
  };
  for (const auto& e : entries) EXPECT_EQ(dnsFilterEntryOK(e.entry), e.ok) << e.entry;
  EXPECT_FALSE(dnsFilterEntryOK("*." + std::string(253, 'a')));  // 255 bytes
}

// A wildcard covers its base name and names at any depth below it, but only at a dot, so plan does
// not match *.lan. A plain entry covers just itself. The host is trimmed, lowered and freed of its
// final dot first.
TEST(DNSPolicy, FilterMatch) {
  const DNSPolicy p = With({}, {}, {"*.lan", "exact.test"});
  const struct {
    const char* host;
    bool match;
  } hosts[] = {
      {"lan", true}, {"printer.lan", true}, {"Printer.LAN.", true}, {" nas.lan. ", true}, {"a.b.lan", true},
      {"plan", false}, {"lan.test", false}, {"exact.test", true}, {"sub.exact.test", false}, {"", false},
      {".", false},
  };
  for (const auto& h : hosts) EXPECT_EQ(p.FilterMatch(h.host), h.match) << h.host;
  EXPECT_TRUE(DefaultDNSPolicy().FilterMatch("router.lan"));
  // An empty filter matches nothing and does not fall back to the default one.
  EXPECT_FALSE(With({}, {}, {}).FilterMatch("router.lan"));
}

TEST(DNSPolicy, Format) {
  EXPECT_EQ(FormatDNSPolicyJSON(nullptr), R"({"nameservers":["223.5.5.5","119.29.29.29"],"fallback":["8.8.8.8"],)"
                                          R"("filter":["*.lan","pool.ntp.org"]})");
  // An empty policy is written as empty lists, unlike a null pointer, which stands for the default
  // policy.
  const DNSPolicy empty;
  EXPECT_EQ(FormatDNSPolicyJSON(&empty), R"({"nameservers":[],"fallback":[],"filter":[]})");
  // Text that cannot be written as JSON gives the empty policy text.
  const DNSPolicy bad = With({"fe80::1%\xff"}, {}, {});
  EXPECT_EQ(FormatDNSPolicyJSON(&bad), R"({"nameservers":[],"fallback":[],"filter":[]})");
  // The round trip needs nameservers and fallback filled, since empty ones would be read back as
  // the defaults.
  const DNSPolicy p = With({"10.0.0.1"}, {"10.0.0.2"}, {"*.corp"});
  EXPECT_EQ(ParseDNSPolicyJSON(FormatDNSPolicyJSON(&p)), p);
}

// Session servers come first, trimmed and without blanks or repeats, then the policy's
// nameservers, then its fallback. Text that does not parse adds nothing, whereas {} adds the
// default policy's servers.
TEST(DNSPolicy, TunnelDNSServers) {
  const Strings session = {" 10.9.0.1", "10.9.0.1", "", "10.9.0.2 "};
  EXPECT_EQ(TunnelDNSServers(session, ""), (Strings{"10.9.0.1", "10.9.0.2"}));
  EXPECT_EQ(TunnelDNSServers(session, "not json"), (Strings{"10.9.0.1", "10.9.0.2"}));
  EXPECT_EQ(TunnelDNSServers({" 10.9.0.1", "10.9.0.1", ""}, "{}"),
            (Strings{"10.9.0.1", "223.5.5.5", "119.29.29.29", "8.8.8.8"}));
  EXPECT_EQ(TunnelDNSServers({"8.8.8.8"}, R"({"nameservers":["10.1.1.1","8.8.8.8"]})"),
            (Strings{"8.8.8.8", "10.1.1.1"}));
}

// A direct client that records the servers asked and answers from a table.
class FakeUpstream final : public Upstream {
 public:
  // Keyed by the server text as the resolver passes it. A server without an entry fails with
  // ErrDNSServerNoAnswer.
  std::map<std::string, base::Result<std::vector<std::uint8_t>>> answers;
  Strings asked;
  base::Result<std::vector<std::uint8_t>> Exchange(std::string_view server, std::span<const std::uint8_t>,
                                                   std::chrono::nanoseconds timeout) override {
    // Each server gets the full timeout, not what earlier attempts left of it.
    EXPECT_EQ(timeout, dnsExchangeTimeout);
    asked.emplace_back(server);
    auto it = answers.find(std::string(server));
    return it == answers.end() ? base::Fail(ErrDNSServerNoAnswer) : it->second;
  }
  std::uint16_t LocalPort() override { return 0; }
};

class DNSResolverTest : public testing::Test {
 protected:
  // Members are built in this order, and clock is passed to ctrl and ctrl to resolver, so the
  // order must stay. The upstream is shared, which lets a test change its answers after the
  // resolver exists.
  base::ManualClock clock;
  Controller ctrl{&clock};
  std::shared_ptr<FakeUpstream> upstream = std::make_shared<FakeUpstream>();
  DNSResolver resolver{ctrl, upstream};
};

// The filter is asked before the rules. By the rules alone printer.lan falls to MATCH,PROXY, as
// the last check shows once the filter is empty.
TEST_F(DNSResolverTest, GroupFor) {
  ASSERT_TRUE(ctrl.SetRemoteRules({"DOMAIN-SUFFIX,dir.test,DIRECT", "MATCH,PROXY"}));
  const struct {
    const char* host;
    DNSGroup group;
    std::string_view reason;
  } cases[] = {
      {"printer.lan", DNSGroupDomestic, "filter"},
      {"pool.ntp.org", DNSGroupDomestic, "filter"},
      {"www.dir.test", DNSGroupDomestic, "domestic"},
      {"www.elsewhere.test", DNSGroupFallback, "foreign"},
  };
  for (const auto& c : cases) {
    auto got = resolver.GroupFor(c.host);
    EXPECT_EQ(got.group, c.group) << c.host;
    EXPECT_EQ(got.reason, c.reason) << c.host;
  }
  ASSERT_TRUE(resolver.SetPolicyJSON(R"({"filter":[]})"));
  EXPECT_EQ(resolver.GroupFor("printer.lan").reason, "foreign");
}

TEST_F(DNSResolverTest, PolicyIsCopiedAndReplaced) {
  EXPECT_EQ(resolver.Policy(), DefaultDNSPolicy());
  EXPECT_EQ(resolver.PolicyJSON(), FormatDNSPolicyJSON(nullptr));
  EXPECT_FALSE(resolver.SetPolicyJSON("[]"));
  EXPECT_EQ(resolver.Policy(), DefaultDNSPolicy());
  EXPECT_TRUE(resolver.SetPolicyJSON(R"({"nameservers":["10.0.0.1"]})"));
  // Changing the returned policy must not reach the one the resolver holds.
  DNSPolicy copy = resolver.Policy();
  copy.Nameservers.push_back("10.0.0.2");
  EXPECT_EQ(resolver.Policy().Nameservers, Strings{"10.0.0.1"});
}

TEST_F(DNSResolverTest, RequireTunnelDNS) {
  // Set first because a tunnel list has to contain every server of the policy, and the default
  // policy's servers are not in the lists below.
  ASSERT_TRUE(resolver.SetPolicyJSON(R"({"nameservers":["10.7.0.1"],"fallback":["10.7.0.1"]})"));
  Strings too_many(33, "10.7.0.1");
  const Strings refused[] = {
      {}, too_many, {"10.7.0.1", "fd00::1"}, {"10.7.0.1", "::ffff:10.7.0.1"}, {"10.7.0.1", "127.0.0.1"},
      {"10.7.0.1", "169.254.1.1"}, {"10.7.0.1", "224.0.0.1"}, {"10.7.0.1", "0.1.2.3"}, {"10.7.0.1", "240.0.0.1"},
      {"10.7.0.1", "not an address"}, {"10.7.0.2"},  // does not cover the policy
  };
  for (const auto& list : refused) {
    EXPECT_FALSE(resolver.RequireTunnelDNS(list)) << testing::PrintToString(list);
    EXPECT_FALSE(resolver.TunnelDNSOnly());
  }
  EXPECT_TRUE(resolver.RequireTunnelDNS(Strings(32, "10.7.0.1")));
  ASSERT_TRUE(resolver.RequireTunnelDNS({"10.7.0.1", "10.7.0.2"}));
  EXPECT_TRUE(resolver.TunnelDNSOnly());
  EXPECT_TRUE(resolver.tunnelDNSTarget(testwire::IP("10.7.0.2")));
  EXPECT_TRUE(resolver.tunnelDNSTarget(testwire::IP("::ffff:10.7.0.1")));
  EXPECT_FALSE(resolver.tunnelDNSTarget(testwire::IP("10.7.0.3")));

  // Tunnel-only from now on: only policies inside the tunnel servers.
  EXPECT_FALSE(resolver.SetPolicyJSON(R"({"nameservers":["10.7.0.2"],"fallback":["8.8.8.8"]})"));
  // A refused policy leaves the previous one in force.
  EXPECT_EQ(resolver.Policy().Nameservers, Strings{"10.7.0.1"});
  EXPECT_TRUE(resolver.SetPolicyJSON(R"({"nameservers":["10.7.0.2"],"fallback":["10.7.0.1"]})"));
  EXPECT_EQ(resolver.Policy().Nameservers, Strings{"10.7.0.2"});

  auto r = resolver.ExchangeDirect(testwire::Query(1, "x.test"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ErrDNSTunnelOnly);
  EXPECT_EQ(r.error().Message(), "DNS requires node tunnel");
  // The refusal comes before any server is asked, so no query leaves outside the tunnel.
  EXPECT_TRUE(upstream->asked.empty());
}

TEST_F(DNSResolverTest, ExchangeDirectTriesNameserversInOrder) {
  const auto query = testwire::Query(0x0102, "x.test");
  std::vector<std::uint8_t> good = testwire::Response("x.test", 0);
  // A reply must carry the query's ID, 0x0102, in its first two bytes to be accepted.
  good[0] = 0x01;
  good[1] = 0x02;
  std::vector<std::uint8_t> wrong_id = good, not_response = good;
  wrong_id[1] = 0x03;
  // Clears QR, the top bit of the third byte, so the reply looks like a query.
  not_response[2] &= 0x7F;
  const base::Error refused = base::NewError("connection refused");
  ASSERT_TRUE(resolver.SetPolicyJSON(
      R"({"nameservers":["10.0.0.1","10.0.0.2","10.0.0.3","10.0.0.4","10.0.0.5"]})"));
  // Four kinds of failure in a row, the last a reply one byte short of the 12-byte header. Each
  // must move the resolver on to the next server.
  upstream->answers = {{"10.0.0.1", base::Fail(refused)},
                       {"10.0.0.2", wrong_id},
                       {"10.0.0.3", not_response},
                       {"10.0.0.4", std::vector<std::uint8_t>(good.begin(), good.begin() + 11)},
                       {"10.0.0.5", good}};
  auto r = resolver.ExchangeDirect(query);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(*r, good);
  EXPECT_EQ(upstream->asked, (Strings{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"}));

  // The last failure is the one reported.
  upstream->answers["10.0.0.5"] = base::Fail(refused);
  EXPECT_EQ(resolver.ExchangeDirect(query).error(), refused);
  // A reply that arrives but does not fit the query is reported like no answer at all.
  upstream->answers["10.0.0.5"] = wrong_id;
  EXPECT_EQ(resolver.ExchangeDirect(query).error(), ErrDNSServerNoAnswer);

  // With no upstream the exchange fails with an ordinary error and does not touch the null
  // pointer.
  DNSResolver without(ctrl, nullptr);
  EXPECT_EQ(without.ExchangeDirect(query).error(), ErrDNSServerNoAnswer);
}

}  // namespace
}  // namespace tamrel::splitrule
