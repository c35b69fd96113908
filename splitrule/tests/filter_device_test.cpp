#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "splitrule/filter_device.h"
#include "splitrule/tests/steering_fixture.h"
#include "tun/errors.h"

namespace tamrel::splitrule {
namespace {

using namespace testpackets;
using namespace std::chrono_literals;

const base::Addr kTunnelSite = IP("192.0.2.10");   // decided "tunnel" by the final MATCH
const base::Addr kDirectSite = IP("203.0.113.9");  // decided "direct" by address
const base::Addr kLearned = IP("198.51.100.20");   // direct through a learned direct name

void GuardOn(SteeringStack& s) { s.ctrl.SetLocalAddrs({kSystem}); }

void TunnelOnlyDNS(SteeringStack& s) {
  ASSERT_TRUE(s.resolver->SetPolicyJSON(R"({"nameservers":["203.0.113.53"],"fallback":["203.0.113.53"]})"));
  ASSERT_TRUE(s.resolver->RequireTunnelDNS({"203.0.113.53"}));
}

void GateActive(SteeringStack& s) {
  s.ctrl.SetRouteApplier([] { return base::Error(); });
}

void LearnDirectName(SteeringStack& s) {
  ASSERT_GT(s.ctrl.dns().ObserveDNSMessage(DNSAnswer(1, "shop.direct.test", {kLearned})), 0);
}

bool Exempted(SteeringStack& s, std::string_view cidr) {
  auto list = s.ctrl.ExemptCIDRs();
  return std::find(list.begin(), list.end(), cidr) != list.end();
}

TEST(FilterClassify, Table) {
  using Setup = std::function<void(SteeringStack&)>;
  struct Case {
    std::string name;
    std::vector<Setup> setup;
    Bytes packet;
    bool pass;
    Setup before = nullptr;  // checks made before the packet is sent
    Setup after = nullptr;
  };
  const Bytes query = DNSQuery(7, "www.example.com");
  const Case cases[] = {
      {"dns_query_from_foreign_source_to_direct_address", {GuardOn},
       UDPPacket(IP("10.9.9.9"), 5000, kDirectSite, 53, query), true},
      {"ipv6_dropped_by_guard", {GuardOn}, Hex(kIPv6Query), false},
      {"local_source_to_tunnel_address", {GuardOn}, TCPPacket(kSystem, kTunnelSite, 443), true},
      {"foreign_source_to_tunnel_address", {GuardOn}, TCPPacket(IP("10.66.0.99"), kTunnelSite, 443), false},
      {"not_ip_guard_on", {GuardOn}, Hex("00112233"), false},
      {"not_ip_guard_off", {}, Hex("00112233"), true},
      {"ipv6_guard_off", {}, Hex(kIPv6Query), true},
      {"tunnel_dns_server_that_rules_send_direct", {GuardOn, TunnelOnlyDNS},
       TCPPacket(kSystem, IP("203.0.113.53"), 443), true},
      {"tcp_53_to_direct_address_under_tunnel_only", {TunnelOnlyDNS}, TCPPacket(kSystem, kDirectSite, 53), true},
      {"tcp_443_to_direct_address_under_tunnel_only", {TunnelOnlyDNS}, TCPPacket(kSystem, kDirectSite, 443),
       false},
      {"tcp_53_to_direct_address_without_tunnel_only", {}, TCPPacket(kSystem, kDirectSite, 53), false},
      {"direct_learned_gate_inactive", {LearnDirectName}, TCPPacket(kSystem, kLearned, 443), false},
      {"direct_learned_route_installed",
       {LearnDirectName, GateActive, [](SteeringStack& s) { s.ctrl.MarkRoutesApplied({"198.51.100.20/32"}); }},
       TCPPacket(kSystem, kLearned, 443), false},
      {"direct_learned_no_route_yet_is_held", {LearnDirectName, GateActive}, TCPPacket(kSystem, kLearned, 443), true,
       [](SteeringStack& s) { ASSERT_TRUE(Exempted(s, "198.51.100.20/32")); },
       [](SteeringStack& s) { EXPECT_FALSE(Exempted(s, "198.51.100.20/32")); }},
      {"direct_not_learned_no_route", {GateActive}, TCPPacket(kSystem, kDirectSite, 443), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SteeringStack s;
    for (const auto& step : c.setup) step(s);
    if (c.before) c.before(s);
    auto out = s.Filter(c.packet);
    EXPECT_EQ(out.has_value(), c.pass);
    if (out) {
      EXPECT_EQ(*out, c.packet);
    }
    if (c.after) c.after(s);
  }
}

// The built-in rules send 10.0.0.0/8 direct, and no exemption route is ever
// made inside a configured tunnel route: a packet the system sends into the
// tunnel by the user's explicit route must reach the tunnel side, not vanish.
TEST(FilterDevice, ExplicitServerWithRoutesInsideADirectBlock) {
  struct Case {
    std::string name;
    std::vector<std::string> tunnelRoutes;
    base::Addr destination;
    bool reachesTunnel;
  };
  const Case cases[] = {
      {"routes_10_0_0_0_8", {"10.0.0.0/8"}, IP("10.1.2.3"), true},
      {"no_routes", {}, IP("10.1.2.3"), false},
      {"more_specific_route", {"10.1.0.0/16"}, IP("10.1.2.3"), true},
      {"route_elsewhere", {"10.2.0.0/16"}, IP("10.1.2.3"), false},
      {"unmasked_route", {"10.9.9.9/8"}, IP("10.1.2.3"), true},
      {"default_takeover_halves_pass_nothing_direct", {"0.0.0.0/1", "0.0.0.0/0"}, IP("10.1.2.3"), false},
      {"tunnel_decided_destination_unaffected", {}, IP("8.8.8.8"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::ManualClock clock;
    Controller ctrl(&clock);
    std::vector<base::Prefix> prefixes;
    for (const auto& text : c.tunnelRoutes) prefixes.push_back(*base::ParsePrefix(text));
    ctrl.SetTunnelPrefixes(prefixes);
    auto memory = tun::NewMemoryDevice();
    auto filter = newFilterDevice(ctrl, memory);
    const Bytes packet = TCPPacket(kSystem, c.destination, 443);
    const Bytes marker = TCPPacket(kSystem, IP("192.0.2.99"), 9);
    memory->Inbound().Push(packet);
    memory->Inbound().Push(marker);
    Bytes buf(2048);
    auto n = filter->Read(buf);
    ASSERT_TRUE(n);
    buf.resize(*n);
    EXPECT_EQ(buf == packet, c.reachesTunnel);
    EXPECT_EQ(buf == marker, !c.reachesTunnel);
  }
}

TEST(FilterDevice, ClearedTunnelRoutesDropDirectPacketsAgain) {
  base::ManualClock clock;
  Controller ctrl(&clock);
  const base::Addr inside = IP("10.1.2.3");
  ctrl.SetTunnelPrefixes({*base::ParsePrefix("10.0.0.0/8")});
  EXPECT_TRUE(ctrl.InTunnelPrefix(inside));
  EXPECT_TRUE(ctrl.InTunnelPrefix(IP("::ffff:10.1.2.3")));
  ctrl.SetTunnelPrefixes({});
  EXPECT_FALSE(ctrl.InTunnelPrefix(inside));
  // The same configuration again is in force again.
  ctrl.SetTunnelPrefixes({*base::ParsePrefix("10.0.0.0/8")});
  EXPECT_TRUE(ctrl.InTunnelPrefix(inside));
  ctrl.SetTunnelPrefixes({*base::ParsePrefix("2001:db8::/32")});
  EXPECT_FALSE(ctrl.InTunnelPrefix(inside));
  EXPECT_FALSE(ctrl.InTunnelPrefix(IP("2001:db8::1")));
}

TEST(FilterDevice, ReadPassesErrorsAndSkipsDroppedPackets) {
  SteeringStack s;
  GuardOn(s);
  const Bytes pass = TCPPacket(kSystem, kTunnelSite, 443);
  s.memory->Inbound().Push(TCPPacket(IP("10.9.9.9"), kTunnelSite, 443));
  s.memory->Inbound().Push(Hex(kIPv6Query));
  s.memory->Inbound().Push(pass);
  Bytes buf(2048);
  auto n = s.filter->Read(buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n)), pass);

  ASSERT_FALSE(s.memory->Close());
  n = s.filter->Read(buf);
  ASSERT_FALSE(n);
  EXPECT_TRUE(base::Is(n.error(), tun::ErrFileClosed));
}

TEST(FilterDevice, FormFollowsTheInnerDevice) {
  base::ManualClock clock;
  Controller ctrl(&clock);
  auto plain = tun::NewMemoryDevice({.name = "plain0"});
  auto filtered = newFilterDevice(ctrl, plain);
  EXPECT_EQ(dynamic_cast<tun::BatchReader*>(filtered.get()), nullptr);
  EXPECT_EQ(filtered->LastTick(), 0);
  EXPECT_EQ(filtered->Name(), "plain0");
  EXPECT_FALSE(filtered->Close());
  EXPECT_TRUE(plain->Closed());

  auto batched = tun::NewMemoryDevice({.name = "batch0", .batchReader = true, .stallTicker = true});
  batched->SetLastTick(1234567);
  auto filteredBatch = newFilterDevice(ctrl, batched);
  auto* reader = dynamic_cast<tun::BatchReader*>(filteredBatch.get());
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(filteredBatch->LastTick(), 1234567);

  // Dropped packets leave the batch; the passing ones keep their order.
  ctrl.SetLocalAddrs({kSystem});
  const Bytes first = TCPPacket(kSystem, kTunnelSite, 443);
  const Bytes second = TCPPacket(kSystem, IP("192.0.2.11"), 80);
  for (const Bytes& p : {Hex(kIPv6Query), first, TCPPacket(IP("10.9.9.9"), kTunnelSite, 1), second}) {
    batched->Inbound().Push(p);
  }
  tun::PacketBatch batch;
  ASSERT_FALSE(reader->ReadBatch(batch, 16));
  EXPECT_EQ(Packets(batch), (std::vector<Bytes>{first, second}));
}

// An inner failure part way through a batch comes up with the packets that
// pass, or alone when none does: the filter never reads on past it.
TEST(FilterDevice, BatchFailureComesWithThePassingPackets) {
  const Bytes pass = TCPPacket(kSystem, kTunnelSite, 443);
  const Bytes drop = TCPPacket(IP("10.9.9.9"), kTunnelSite, 443);
  struct Case {
    std::string name;
    std::vector<Bytes> read;  // what the failing inner read gives
    std::vector<Bytes> want;
  };
  const Case cases[] = {
      {"some pass", {drop, pass, drop}, {pass}},
      {"none pass", {drop}, {}},
  };
  const base::Error broken = base::NewError("adapter read broken");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SteeringStack s({.batchReader = true});
    GuardOn(s);
    for (const Bytes& p : c.read) s.memory->Inbound().Push(p);
    s.memory->Inbound().Push(pass);  // a filter that read on would take it
    s.memory->FailNextBatch(broken);
    auto& reader = dynamic_cast<tun::BatchReader&>(*s.filter);
    tun::PacketBatch batch;
    EXPECT_EQ(reader.ReadBatch(batch, c.read.size()), broken);
    EXPECT_EQ(Packets(batch), c.want);
    EXPECT_EQ(s.memory->Inbound().Size(), 1u);
  }
}

// An answer from the tunnel reaches the system byte for byte in every case,
// but teaches the DNS map only when it answers a query the system sent.
TEST(FilterLearning, OnlyAnswersToQueriesTheSystemSent) {
  const std::uint16_t id = 0x4242;
  const std::string name = "shop.direct.test";
  const Bytes query = UDPPacket(kSystem, kSystemPort, kAsked, 53, DNSQuery(id, name));
  const auto answerFrom = [&](base::Addr server, std::uint16_t sport, std::uint16_t dport, std::uint16_t aid,
                              std::string_view aname) {
    return UDPPacket(server, sport, kSystem, dport, DNSAnswer(aid, aname, {kLearned}));
  };
  const Bytes answer = answerFrom(kAsked, 53, kSystemPort, id, name);
  const Bytes ipv6Answer =
      UDP6Packet(IP("fd00:66::53"), 53, IP("fd00:66::2"), 40608, DNSAnswer(0x1c94, "www.example.com", {kLearned}));
  struct Case {
    std::string name;
    Bytes query;  // sent first unless empty
    bool guard;   // the local-source guard is on
    std::chrono::nanoseconds wait;
    Bytes answer;
    bool learns;
  };
  const Case cases[] = {
      {"matching", query, false, 0s, answer, true},
      {"matching_within_10s", query, false, 9999ms, answer, true},
      {"spoofed_without_query", {}, false, 0s, answer, false},
      {"after_10s", query, false, 10s, answer, false},
      {"from_port_5353", query, false, 0s, answerFrom(kAsked, 5353, kSystemPort, id, name), false},
      {"from_another_server", query, false, 0s, answerFrom(IP("10.66.0.54"), 53, kSystemPort, id, name), false},
      {"to_another_port", query, false, 0s, answerFrom(kAsked, 53, kSystemPort + 1, id, name), false},
      {"another_id", query, false, 0s, answerFrom(kAsked, 53, kSystemPort, id + 1, name), false},
      {"another_name", query, false, 0s, answerFrom(kAsked, 53, kSystemPort, id, "cart.direct.test"), false},
      {"over_ipv6", Hex(kIPv6Query), false, 0s, ipv6Answer, true},
      // The guard drops IPv6: a query that never went up has no answer.
      {"query_dropped_by_the_guard", Hex(kIPv6Query), true, 0s, ipv6Answer, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SteeringStack s;
    if (c.guard) GuardOn(s);
    if (!c.query.empty()) {
      EXPECT_EQ(s.Filter(c.query).has_value(), !c.guard);
    }
    s.clock.Advance(c.wait);
    ASSERT_TRUE(s.filter->Write(c.answer));
    EXPECT_EQ(s.Received(), c.answer);
    EXPECT_EQ(!s.ctrl.dns().DomainsFor(kLearned).empty(), c.learns);
  }
}

// The system's own packets teach nothing, however well a forged answer
// matches a query it sent: a local program, or a host whose traffic this
// machine forwards, could otherwise pull any address out of the tunnel.
TEST(FilterLearning, AnswersTheSystemSendsTeachNothing) {
  const std::uint16_t id = 0x4343;
  const std::string name = "shop.direct.test";
  const Bytes query = UDPPacket(kSystem, kSystemPort, kAsked, 53, DNSQuery(id, name));
  const Bytes answer = DNSAnswer(id, name, {kLearned});
  struct Case {
    std::string name;
    bool guard;
    Bytes forged;  // sent by the system
    bool passes;
  };
  const Case cases[] = {
      {"ipv4_from_the_asked_server", false, UDPPacket(kAsked, 53, kSystem, kSystemPort, answer), true},
      {"ipv4_from_a_local_program", true, UDPPacket(kSystem, 53, IP("192.0.2.10"), 40000, answer), true},
      {"ipv4_dropped_by_the_guard", true, UDPPacket(kAsked, 53, kSystem, kSystemPort, answer), false},
      {"ipv6", false, UDP6Packet(IP("fd00:66::53"), 53, IP("fd00:66::2"), 40608, answer), true},
      {"ipv6_dropped_by_the_guard", true, UDP6Packet(IP("fd00:66::53"), 53, IP("fd00:66::2"), 40608, answer),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SteeringStack s;
    if (c.guard) GuardOn(s);
    ASSERT_TRUE(s.Filter(query));
    EXPECT_EQ(s.Filter(c.forged).has_value(), c.passes);
    EXPECT_TRUE(s.ctrl.dns().DomainsFor(kLearned).empty());
    EXPECT_FALSE(s.ctrl.dns().hasMapping(kLearned));

    // The query is still waiting for its answer from the tunnel, which
    // teaches.
    const Bytes real = UDPPacket(kAsked, 53, kSystem, kSystemPort, answer);
    ASSERT_TRUE(s.filter->Write(real));
    EXPECT_EQ(s.Received(), real);
    EXPECT_EQ(s.ctrl.dns().DomainsFor(kLearned), std::vector<std::string>{name});
  }
}

TEST(FilterLearning, OneQueryTeachesOneAnswer) {
  SteeringStack s;
  ASSERT_TRUE(s.Filter(UDPPacket(kSystem, kSystemPort, kAsked, 53, DNSQuery(9, "a.direct.test"))));
  ASSERT_TRUE(s.filter->Write(UDPPacket(kAsked, 53, kSystem, kSystemPort, DNSAnswer(9, "a.direct.test", {kLearned}))));
  const base::Addr other = IP("198.51.100.21");
  ASSERT_TRUE(s.filter->Write(UDPPacket(kAsked, 53, kSystem, kSystemPort, DNSAnswer(9, "a.direct.test", {other}))));
  EXPECT_EQ(s.ctrl.dns().DomainsFor(kLearned), std::vector<std::string>{"a.direct.test"});
  EXPECT_TRUE(s.ctrl.dns().DomainsFor(other).empty());
}

TEST(FilterLearning, TheOldestQueryGivesWayWhenTheTableIsFull) {
  SteeringStack s;
  Bytes buf(2048);
  for (std::uint16_t i = 0; i <= filterQueryMax; ++i) {
    s.memory->Inbound().Push(UDPPacket(kSystem, kSystemPort, kAsked, 53, DNSQuery(i, "a.direct.test")));
    ASSERT_TRUE(s.filter->Read(buf));
    s.clock.Advance(1ms);
  }
  const auto answer = [&](std::uint16_t id, const base::Addr& addr) {
    return UDPPacket(kAsked, 53, kSystem, kSystemPort, DNSAnswer(id, "a.direct.test", {addr}));
  };
  ASSERT_TRUE(s.filter->Write(answer(0, IP("198.51.100.30"))));
  ASSERT_TRUE(s.filter->Write(answer(1, IP("198.51.100.31"))));
  EXPECT_TRUE(s.ctrl.dns().DomainsFor(IP("198.51.100.30")).empty());
  EXPECT_FALSE(s.ctrl.dns().DomainsFor(IP("198.51.100.31")).empty());
}

}  // namespace
}  // namespace tamrel::splitrule
