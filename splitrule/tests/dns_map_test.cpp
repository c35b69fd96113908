#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/clock.h"
#include "splitrule/dns_map.h"
#include "splitrule/tests/dns_wire.h"
#include "splitrule/tests/packet_fixtures.h"

namespace tamrel::splitrule {
namespace {

using namespace std::chrono_literals;
using testwire::IP;
using testwire::Response;

EnginePtr Rules(const std::vector<std::string>& lines) { return NewEngine(ParseRules(lines)); }

// Names under dir.test go direct, under tun.test through the tunnel, and so
// does everything else.
EnginePtr TestRules() {
  return Rules({"DOMAIN-SUFFIX,tun.test,PROXY", "DOMAIN-SUFFIX,dir.test,DIRECT", "MATCH,PROXY"});
}

class DNSMapTest : public testing::Test {
 protected:
  // One A answer for name.
  int Learn(const std::string& name, const base::Addr& ip, std::uint32_t ttl) {
    const auto b = ip.As4();
    return map.ObserveDNSMessage(Response(name, 1).a(name, ttl, {b[0], b[1], b[2], b[3]}));
  }
  bool Guarded(const base::Addr& ip, const Engine* e) {
    auto g = map.exemptionGuards(e);
    return std::find(g.hosts.begin(), g.hosts.end(), base::Prefix(ip, 32)) != g.hosts.end();
  }
  // Moves the clock so that the next full list gives up slot k.
  void AlignSlot(int k) {
    auto ns = clock.Now().time_since_epoch().count();
    clock.Advance(std::chrono::nanoseconds(((k - ns % 4) + 4) % 4));
  }

  base::ManualClock clock;
  EnginePtr engine = TestRules();
  DNSMap map{clock, [this] { return engine; }};
};

TEST_F(DNSMapTest, TTLZeroRefreshAndLargestTTL) {
  const auto ip = IP("10.1.1.1");
  EXPECT_EQ(Learn("a.dir.test", ip, 60), 1);
  EXPECT_EQ(Learn("b.dir.test", ip, 60), 1);
  // TTL 0 ends that name's binding only and counts as not learned.
  EXPECT_EQ(Learn("a.dir.test", ip, 0), 0);
  EXPECT_EQ(map.DomainsFor(ip), std::vector<std::string>{"b.dir.test"});
  // A TTL with its top bit set counts as 0: the last name goes, and the address with it.
  EXPECT_EQ(Learn("b.dir.test", ip, 0x80000000), 0);
  EXPECT_FALSE(map.hasMapping(ip));

  // Learning a bound name again replaces its expiry, also by an earlier one.
  Learn("c.dir.test", ip, 600);
  Learn("c.dir.test", ip, 10);
  clock.Advance(10s);
  EXPECT_TRUE(map.DomainsFor(ip).empty());
}

// No answer binds a name for longer than a day, however long its TTL.
TEST_F(DNSMapTest, LearnedTTLIsCappedAtOneDay) {
  struct Case {
    std::uint32_t ttl;
    std::chrono::seconds kept;  // 0: not learned
  };
  const Case cases[] = {
      {0, 0s}, {300, 300s}, {86400, 86400s}, {86401, 86400s}, {0x7FFFFFFF, 86400s}, {0xFFFFFFFF, 0s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ttl);
    const auto ip = IP("10.2.2.2");
    EXPECT_EQ(Learn("far.dir.test", ip, c.ttl), c.kept > 0s ? 1 : 0);
    if (c.kept == 0s) {
      EXPECT_FALSE(map.hasMapping(ip));
      continue;
    }
    clock.Advance(c.kept - 1ns);
    EXPECT_EQ(map.DomainsFor(ip), std::vector<std::string>{"far.dir.test"});
    clock.Advance(1ns);
    EXPECT_TRUE(map.DomainsFor(ip).empty());
    EXPECT_FALSE(map.hasMapping(ip));
  }
}

TEST_F(DNSMapTest, FifthNameTakesTheTimeChosenSlotAndOpensADirectWindow) {
  const auto ip = IP("10.1.1.1");
  for (const char* n : {"d0.dir.test", "d1.dir.test", "d2.dir.test", "d3.dir.test"}) Learn(n, ip, 600);
  AlignSlot(1);
  Learn("d4.dir.test", ip, 600);
  EXPECT_EQ(map.DomainsFor(ip), (std::vector<std::string>{"d0.dir.test", "d4.dir.test", "d2.dir.test", "d3.dir.test"}));
  EXPECT_EQ(map.LookupIPs("d1.dir.test"), std::vector<base::Addr>{});
  EXPECT_EQ(map.LookupIPs("d4.dir.test"), std::vector<base::Addr>{ip});

  // The lost name went direct under the rules in force: certain under the
  // same rules, uncertain under any other or none.
  EXPECT_FALSE(Guarded(ip, engine.get()));
  EXPECT_FALSE(map.sharedWithTunnel(ip, nullptr, engine.get()));
  EXPECT_EQ(map.DirectIPs(*engine), std::vector<base::Addr>{ip});
  const EnginePtr other = Rules({"DOMAIN-SUFFIX,dir.test,DIRECT", "MATCH,PROXY"});
  EXPECT_TRUE(Guarded(ip, other.get()));
  EXPECT_TRUE(Guarded(ip, nullptr));
  EXPECT_TRUE(map.sharedWithTunnel(ip, nullptr, other.get()));
  EXPECT_TRUE(map.DirectIPs(*other).empty());
  // An all-direct rule set cannot have lost a tunnel name.
  const EnginePtr all_direct = Rules({"DOMAIN,x.test,DIRECT", "MATCH,DIRECT"});
  EXPECT_FALSE(Guarded(ip, all_direct.get()));

  // A second direct loss under other rules mixes the window: now uncertain
  // under the first rules too.
  engine = other;
  AlignSlot(2);
  Learn("d5.dir.test", ip, 600);
  EXPECT_TRUE(Guarded(ip, TestRules().get()));
  EXPECT_TRUE(Guarded(ip, other.get()));
}

TEST_F(DNSMapTest, LossWithoutRulesOpensTheUnknownWindowUntilTheLostExpiry) {
  const auto ip = IP("10.3.3.3");
  engine = nullptr;
  Learn("short.dir.test", ip, 30);
  for (const char* n : {"d1.dir.test", "d2.dir.test", "d3.dir.test"}) Learn(n, ip, 600);
  AlignSlot(0);
  Learn("d4.dir.test", ip, 600);
  const EnginePtr rules = TestRules();
  EXPECT_TRUE(Guarded(ip, rules.get()));
  EXPECT_TRUE(map.sharedWithTunnel(ip, nullptr, rules.get()));
  clock.Advance(30s);
  EXPECT_FALSE(Guarded(ip, rules.get()));
  EXPECT_FALSE(map.sharedWithTunnel(ip, nullptr, rules.get()));
  EXPECT_EQ(map.DirectIPs(*rules), std::vector<base::Addr>{ip});
}

TEST_F(DNSMapTest, TunnelNamesAndALossStillBoundAsTunnel) {
  const auto ip = IP("10.4.4.4");
  Learn("t.tun.test", ip, 600);
  for (const char* n : {"d1.dir.test", "d2.dir.test", "d3.dir.test"}) Learn(n, ip, 600);
  AlignSlot(0);
  Learn("d4.dir.test", ip, 600);  // pushes t.tun.test out of the ordinary list
  EXPECT_EQ(map.DomainsFor(ip), (std::vector<std::string>{"d4.dir.test", "d1.dir.test", "d2.dir.test", "d3.dir.test"}));
  // Still bound in the tunnel list, so no loss window opened...
  EXPECT_FALSE(Guarded(ip, engine.get()));
  // ...but the address serves a tunnel name.
  const HostTunnelFunc recheck = [this](std::string_view h) { return engine->hostTunnel(h); };
  EXPECT_TRUE(map.sharedWithTunnel(ip, recheck, engine.get()));
  EXPECT_TRUE(map.sharedWithTunnel(ip, nullptr, engine.get()));
  EXPECT_TRUE(map.DirectIPs(*engine).empty());
  // Rules under which the name no longer goes through the tunnel clear it on recheck.
  const EnginePtr relaxed = Rules({"DOMAIN-SUFFIX,test,DIRECT", "MATCH,PROXY"});
  EXPECT_FALSE(map.sharedWithTunnel(ip, [&](std::string_view h) { return relaxed->hostTunnel(h); }, relaxed.get()));
}

TEST_F(DNSMapTest, HeldEntries) {
  const auto t0 = clock.Now();
  const auto at = [&](std::chrono::seconds offset) { clock.Advance(t0 + offset - clock.Now()); };
  const auto used = IP("10.5.5.1"), unused = IP("10.5.5.2"), kept_busy = IP("10.5.5.3");
  Learn("u.dir.test", used, 60);
  Learn("n.dir.test", unused, 60);
  Learn("b.dir.test", kept_busy, 60);
  at(10s);
  map.Touch(used);
  map.Touch(kept_busy);

  at(60s);  // all three expire now
  EXPECT_TRUE(map.DomainsFor(unused).empty());
  EXPECT_FALSE(map.hasMapping(unused));
  map.Touch(unused);  // a touch cannot bring it back
  EXPECT_FALSE(map.hasMapping(unused));
  EXPECT_EQ(map.DomainsFor(used), std::vector<std::string>{"u.dir.test"});
  EXPECT_EQ(map.LookupIPs("u.dir.test"), std::vector<base::Addr>{used});

  // Held while used within 30 minutes...
  at(10s + directHoldIdle - 1s);
  EXPECT_EQ(map.DomainsFor(used), std::vector<std::string>{"u.dir.test"});
  map.Touch(kept_busy);
  at(10s + directHoldIdle);
  EXPECT_TRUE(map.DomainsFor(used).empty());

  // ...and at most 2 hours after expiry however busy.
  for (auto t = 2000s; t < 60s + directHoldMax; t += 1000s) {
    at(t);
    map.Touch(kept_busy);
  }
  at(60s + directHoldMax - 1s);
  EXPECT_EQ(map.DomainsFor(kept_busy), std::vector<std::string>{"b.dir.test"});
  at(60s + directHoldMax);
  EXPECT_TRUE(map.DomainsFor(kept_busy).empty());
  EXPECT_FALSE(map.hasMapping(kept_busy));
}

TEST_F(DNSMapTest, OverflowEvictsTheEarliestAndDistrustsEverything) {
  for (std::uint32_t i = 0; i < dnsMapMax; ++i) {
    const base::Addr ip = base::Addr::V4(10, 9, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i));
    ASSERT_EQ(Learn("n.dir.test", ip, 1000 - (i == 7 ? 900 : 0)), 1);
  }
  const auto earliest = base::Addr::V4(10, 9, 0, 7);
  const auto stranger = IP("10.200.0.1");
  EXPECT_FALSE(map.sharedWithTunnel(stranger, nullptr, engine.get()));
  EXPECT_EQ(Learn("new.dir.test", IP("10.8.0.1"), 1000), 1);
  EXPECT_FALSE(map.hasMapping(earliest));
  EXPECT_TRUE(map.hasMapping(IP("10.8.0.1")));
  EXPECT_TRUE(map.sharedWithTunnel(stranger, nullptr, engine.get()));
  EXPECT_TRUE(map.exemptionGuards(engine.get()).overflow);
  EXPECT_TRUE(map.DirectIPs(*engine).empty());
  // The window lasts until the evicted entry would have expired.
  clock.Advance(99s);
  EXPECT_TRUE(map.exemptionGuards(engine.get()).overflow);
  clock.Advance(1s);
  EXPECT_FALSE(map.sharedWithTunnel(stranger, nullptr, engine.get()));
  auto guards = map.exemptionGuards(engine.get());
  EXPECT_FALSE(guards.overflow);
  EXPECT_TRUE(guards.hosts.empty());
  EXPECT_EQ(map.DirectIPs(*engine).size(), dnsMapMax);
}

// Answers with TTLs near 2^31 s once kept the overflow window open for
// decades, so nothing could be exempted for the life of the process.
TEST_F(DNSMapTest, OverflowFromTheLongestTTLsClosesWithinADay) {
  for (std::uint32_t i = 0; i <= dnsMapMax; ++i) {
    const base::Addr ip = base::Addr::V4(10, 9, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i));
    ASSERT_EQ(Learn("n" + std::to_string(i) + ".dir.test", ip, 0x7FFFFFFF), 1);
  }
  const auto stranger = IP("10.200.0.1");
  EXPECT_TRUE(map.exemptionGuards(engine.get()).overflow);
  clock.Advance(24h - 1ns);
  EXPECT_TRUE(map.exemptionGuards(engine.get()).overflow);
  EXPECT_TRUE(map.sharedWithTunnel(stranger, nullptr, engine.get()));
  clock.Advance(1ns);
  EXPECT_FALSE(map.sharedWithTunnel(stranger, nullptr, engine.get()));
  EXPECT_FALSE(map.exemptionGuards(engine.get()).overflow);
  // Every binding ran out with the window: the map starts over.
  EXPECT_TRUE(map.LiveIPs().empty());
  EXPECT_EQ(Learn("fresh.dir.test", stranger, 300), 1);
  EXPECT_EQ(map.DirectIPs(*engine), std::vector<base::Addr>{stranger});
}

TEST_F(DNSMapTest, AddressFormsAndOrder) {
  const testwire::Bytes v6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const testwire::Bytes mapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 7, 7, 7};
  EXPECT_EQ(map.ObserveDNSMessage(Response("m.dir.test", 4, 0, 28)
                                      .ptr(12).rr(28, 1, 60, v6)
                                      .ptr(12).rr(28, 1, 60, mapped)
                                      .a("m.dir.test", 60, {10, 6, 6, 6})
                                      .a("m.dir.test", 60, {10, 1, 0, 9})),
            4);
  EXPECT_EQ(map.DirectIPs(*engine),
            (std::vector<base::Addr>{IP("10.1.0.9"), IP("10.6.6.6"), IP("::ffff:10.7.7.7"), IP("2001:db8::1")}));
  // Lookups turn a mapped address into IPv4; learning keeps the answer's form.
  EXPECT_EQ(map.DomainsFor(IP("::ffff:10.6.6.6")), std::vector<std::string>{"m.dir.test"});
  EXPECT_TRUE(map.DomainsFor(IP("10.7.7.7")).empty());
  auto looked = map.LookupIPs("m.dir.test");
  std::sort(looked.begin(), looked.end());
  EXPECT_EQ(looked.size(), 4u);
  EXPECT_TRUE(map.LookupIPs("M.dir.test").empty());  // byte for byte
}

TEST_F(DNSMapTest, ObservePacketLearnsAnswersOnly) {
  const auto answer = testwire::Fixture("dig_a_answer.hex");
  const auto query = testwire::Fixture("dig_a_query.hex");
  EXPECT_EQ(map.ObservePacket(testpackets::UDPPacket(IP("10.0.0.1"), 4000, IP("10.0.0.2"), 53, query)), 0);
  EXPECT_EQ(map.ObservePacket(testpackets::UDPPacket(IP("10.0.0.2"), 53, IP("10.0.0.1"), 4000, answer)), 2);
  EXPECT_EQ(map.DomainsFor(IP("93.184.215.15")), std::vector<std::string>{"www.example.com"});
  // www.example.com falls to the final MATCH: a tunnel name.
  EXPECT_TRUE(map.sharedWithTunnel(IP("93.184.215.14"), nullptr, engine.get()));
  EXPECT_EQ(map.ObservePacket(testpackets::UDPPacket(IP("10.0.0.2"), 54, IP("10.0.0.1"), 4000, answer)), 0);
}

TEST(DNSMap, TunnelDomainFuncWithoutRules) {
  base::ManualClock clock;
  DNSMap map(clock);
  map.SetTunnelDomainFunc([](std::string_view h) { return h == "t.test"; });
  map.ObserveDNSMessage(Response("t.test", 1).a("t.test", 60, {10, 0, 0, 1}));
  map.ObserveDNSMessage(Response("d.test", 1).a("d.test", 60, {10, 0, 0, 2}));
  EXPECT_TRUE(map.sharedWithTunnel(IP("10.0.0.1"), nullptr, nullptr));
  EXPECT_FALSE(map.sharedWithTunnel(IP("10.0.0.2"), nullptr, nullptr));
}

}  // namespace
}  // namespace tamrel::splitrule
