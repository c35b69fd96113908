#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "splitrule/dns_device.h"
#include "splitrule/dns_device_servfail.h"
#include "splitrule/packet_read.h"
#include "splitrule/tests/steering_fixture.h"

namespace tamrel::splitrule {
namespace {

using namespace testpackets;
using namespace std::chrono_literals;

Bytes Query(std::uint16_t id, std::string_view name, std::uint16_t port = kSystemPort,
            const base::Addr& to = kAsked) {
  return UDPPacket(kSystem, port, to, 53, DNSQuery(id, name));
}

Bytes Answer(const base::Addr& from, std::uint16_t id, std::string_view name, const base::Addr& addr,
             std::uint16_t port = kSystemPort) {
  return UDPPacket(from, 53, kSystem, port, DNSAnswer(id, name, {addr}));
}

// Checks that after differs from before only in the given address field,
// the header checksum and the (zeroed) UDP checksum, and that its header
// checksum is right.
void ExpectOnlyAddressChanged(const Bytes& before, const Bytes& after, std::size_t addrAt, const base::Addr& now) {
  ASSERT_EQ(before.size(), after.size());
  EXPECT_TRUE(IPv4ChecksumOK(after));
  const auto want = now.As4();
  EXPECT_EQ(Bytes(after.begin() + addrAt, after.begin() + addrAt + 4), Bytes(want.begin(), want.end()));
  EXPECT_EQ(base::Uint16(&after[26]), 0);
  for (std::size_t offset : ChangedOffsets(before, after)) {
    const bool allowed = (offset >= addrAt && offset < addrAt + 4) || offset == 10 || offset == 11 || offset == 26 ||
                         offset == 27;
    EXPECT_TRUE(allowed) << "byte " << offset << " changed";
  }
}

// A reply the device built: from server port 53 to the system's address and
// port, TTL 64, no UDP checksum, the header checksum right.
void ExpectReply(const Bytes& p, const base::Addr& server, std::uint16_t port, std::span<const std::uint8_t> dns) {
  ASSERT_TRUE(IPv4ChecksumOK(p));
  auto udp = packetUDPv4(p);
  ASSERT_TRUE(udp);
  EXPECT_EQ(p[0], 0x45);
  EXPECT_EQ(p[8], 64);
  EXPECT_EQ(udp->src, server);
  EXPECT_EQ(udp->srcPort, 53);
  EXPECT_EQ(udp->dst, kSystem);
  EXPECT_EQ(udp->dstPort, port);
  EXPECT_EQ(base::Uint16(&p[26]), 0);
  EXPECT_EQ(Bytes(udp->payload.begin(), udp->payload.end()), Bytes(dns.begin(), dns.end()));
}

TEST(Steering, FallbackRoundTrip) {
  SteeringStack s;
  const Bytes query = Query(0x1111, "www.tunnel.test");
  auto out = s.Send(query);
  ASSERT_TRUE(out);
  ExpectOnlyAddressChanged(query, *out, 16, kFallback);
  EXPECT_TRUE(s.upstream->Servers().empty());

  // The answer comes back from the address the system asked, and the
  // filter below learns it.
  const Bytes answer = Answer(kFallback, 0x1111, "www.tunnel.test", IP("192.0.2.50"));
  ASSERT_TRUE(s.device->Write(answer));
  auto back = s.Received();
  ASSERT_TRUE(back);
  ExpectOnlyAddressChanged(answer, *back, 12, kAsked);
  EXPECT_EQ(s.ctrl.dns().DomainsFor(IP("192.0.2.50")), std::vector<std::string>{"www.tunnel.test"});

  // A second identical answer finds no pending query: it passes untouched
  // and teaches nothing.
  const Bytes again = Answer(kFallback, 0x1111, "www.tunnel.test", IP("192.0.2.51"));
  ASSERT_TRUE(s.device->Write(again));
  EXPECT_EQ(s.Received(), again);
  EXPECT_TRUE(s.ctrl.dns().DomainsFor(IP("192.0.2.51")).empty());
}

TEST(Steering, PendingQueriesLiveTenSeconds) {
  SteeringStack s;
  ASSERT_TRUE(s.Send(Query(0x2222, "a.tunnel.test")));
  ASSERT_TRUE(s.Send(Query(0x3333, "b.tunnel.test")));
  s.clock.Advance(dnsFallbackPendingTTL);
  ASSERT_TRUE(s.device->Write(Answer(kFallback, 0x2222, "a.tunnel.test", IP("192.0.2.52"))));
  auto restored = s.Received();
  ASSERT_TRUE(restored);
  EXPECT_TRUE(IPv4ChecksumOK(*restored));
  EXPECT_EQ(packetUDPv4(*restored)->src, kAsked);

  s.clock.Advance(1ns);
  const Bytes late = Answer(kFallback, 0x3333, "b.tunnel.test", IP("192.0.2.53"));
  ASSERT_TRUE(s.device->Write(late));
  EXPECT_EQ(s.Received(), late);
}

TEST(Steering, DirectNamesAreAnsweredLearnedAndRoutedBeforeDelivery) {
  SteeringStack s;
  std::atomic<bool> knewAddress = false;
  std::atomic<std::size_t> deliveredBeforeSync = 99;
  s.ctrl.SetRouteApplier([&] {
    knewAddress = !s.ctrl.dns().DomainsFor(IP("198.51.100.20")).empty();
    deliveredBeforeSync = s.memory->Outbound().Size();
    s.ctrl.MarkRoutesApplied(s.ctrl.ExemptCIDRs());
    return base::Error();
  });

  // Both answers bind 198.51.100.20. The first name is direct, so the
  // address gets its exemption route; the filter name goes through the
  // tunnel by the rules, so the address then serves a tunnel name too and
  // loses it again.
  struct Case {
    std::string_view name;
    bool routed;
  };
  for (auto [name, routed] : {Case{"shop.direct.test", true}, Case{"printer.lan", false}}) {
    SCOPED_TRACE(name);
    knewAddress = false;
    deliveredBeforeSync = 99;
    const Bytes dns = DNSQuery(0x5151, name);
    EXPECT_FALSE(s.Send(UDPPacket(kSystem, kSystemPort, kAsked, 53, dns)));
    auto reply = s.Received();
    ASSERT_TRUE(reply);
    ExpectReply(*reply, kAsked, kSystemPort, DNSAnswer(0x5151, name, {IP("198.51.100.20")}));
    EXPECT_TRUE(knewAddress);
    EXPECT_EQ(deliveredBeforeSync, 0u);
    EXPECT_EQ(s.ctrl.RoutesApplied(IP("198.51.100.20")), routed);
  }
  EXPECT_EQ(s.upstream->Servers(), (std::vector<std::string>{"10.77.0.53", "10.77.0.53"}));
}

TEST(Steering, FailedDirectExchangeGivesTheExactServfail) {
  SteeringStack s;
  ASSERT_TRUE(s.resolver->SetPolicyJSON(
      R"({"nameservers":["10.77.0.53"],"fallback":["10.77.0.1"],"filter":["www.example.com"]})"));
  s.upstream->Fail(ErrDNSServerNoAnswer);
  // dig's query with its EDNS record: the answer keeps the header and the
  // question only.
  EXPECT_FALSE(s.Send(Hex(kDigQuery)));
  auto reply = s.Received();
  ASSERT_TRUE(reply);
  EXPECT_EQ(base::HexEncode(*reply),
            "4500003d00000000401165f60a4200350a4200020035e487002900009c948182000100000000000003777777076578616d"
            "706c6503636f6d0000010001");
  EXPECT_TRUE(IPv4ChecksumOK(*reply));
}

// An answer that no IPv4 datagram can carry must not reach the system with
// wrapped length fields; the system gets SERVFAIL instead.
TEST(Steering, DirectAnswerTooLargeForOneDatagramGivesServfail) {
  SteeringStack s;
  Bytes huge = DNSAnswer(0x5252, "shop.direct.test", {IP("198.51.100.20")});
  huge.resize(65535 - 27, 0);
  s.upstream->AnswerWith(huge);
  EXPECT_FALSE(s.Send(Query(0x5252, "shop.direct.test")));
  auto reply = s.Received();
  ASSERT_TRUE(reply);
  ExpectReply(*reply, kAsked, kSystemPort, *dnsFailResponse(DNSQuery(0x5252, "shop.direct.test")));
}

TEST(Steering, TunnelOnlyDNSReaddressesEverything) {
  SteeringStack s;
  ASSERT_TRUE(s.resolver->RequireTunnelDNS({"10.77.0.53", "10.77.0.1"}));
  struct Case {
    std::string name;
    base::Addr target;
  };
  const Case cases[] = {{"shop.direct.test", kNameserver}, {"printer.lan", kNameserver}, {"www.tunnel.test", kFallback}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes query = Query(0x6161, c.name);
    auto out = s.Send(query);
    ASSERT_TRUE(out);
    ExpectOnlyAddressChanged(query, *out, 16, c.target);
    const Bytes answer = Answer(c.target, 0x6161, c.name, IP("192.0.2.60"));
    ASSERT_TRUE(s.device->Write(answer));
    auto back = s.Received();
    ASSERT_TRUE(back);
    ExpectOnlyAddressChanged(answer, *back, 12, kAsked);
  }
  EXPECT_TRUE(s.upstream->Servers().empty());
}

// Under tunnel-only DNS a re-addressed query's answer is taken only from
// the resolver it went to; one claiming to come from anywhere else, the
// server the system asked or the other tunnel resolver included, never
// reaches the system nor teaches the map, and the query still waits for its
// real answer.
TEST(Steering, TunnelOnlyDNSTakesAnswersOnlyFromTheChosenResolver) {
  const base::Addr stranger = IP("10.77.0.99");
  const base::Addr answered = IP("192.0.2.61");
  for (const base::Addr& from : {kAsked, kNameserver, stranger}) {
    SCOPED_TRACE(from.String());
    SteeringStack s;
    ASSERT_TRUE(s.resolver->RequireTunnelDNS({"10.77.0.53", "10.77.0.1"}));
    ASSERT_TRUE(s.Send(Query(0x6262, "www.tunnel.test")));

    ASSERT_TRUE(s.device->Write(Answer(from, 0x6262, "www.tunnel.test", answered)));
    EXPECT_EQ(s.memory->Outbound().Size(), 0u);
    EXPECT_FALSE(s.ctrl.dns().hasMapping(answered));

    const Bytes real = Answer(kFallback, 0x6262, "www.tunnel.test", answered);
    ASSERT_TRUE(s.device->Write(real));
    auto back = s.Received();
    ASSERT_TRUE(back);
    ExpectOnlyAddressChanged(real, *back, 12, kAsked);
    EXPECT_EQ(s.ctrl.dns().DomainsFor(answered), std::vector<std::string>{"www.tunnel.test"});
  }
}

TEST(Steering, SixtyFifthDirectExchangeGetsServfailAtOnce) {
  SteeringStack s;
  s.upstream->Hold();
  for (std::uint16_t i = 0; i < dnsDirectMaxInflight; ++i) {
    Bytes q = Query(i, "shop.direct.test", static_cast<std::uint16_t>(20000 + i));
    ASSERT_FALSE(s.core->handleInbound(q));
  }
  ASSERT_TRUE(s.upstream->WaitRunning(static_cast<int>(dnsDirectMaxInflight)));
  EXPECT_EQ(s.memory->Outbound().Size(), 0u);

  Bytes extra = Query(0xFFFF, "shop.direct.test", 30000);
  ASSERT_FALSE(s.core->handleInbound(extra));
  auto fail = s.Received(1s);
  ASSERT_TRUE(fail);
  ExpectReply(*fail, kAsked, 30000,
              Hex("ffff818200010000000000000473686f7006646972656374047465737400" "00010001"));

  s.upstream->Release();
  std::vector<bool> answered(dnsDirectMaxInflight);
  for (std::size_t i = 0; i < dnsDirectMaxInflight; ++i) {
    auto reply = s.Received();
    ASSERT_TRUE(reply);
    ASSERT_TRUE(IPv4ChecksumOK(*reply));
    auto udp = packetUDPv4(*reply);
    ASSERT_TRUE(udp);
    const std::size_t port = udp->dstPort - 20000u;
    ASSERT_LT(port, dnsDirectMaxInflight);
    EXPECT_EQ(base::Uint16(udp->payload.data()), port);  // each answer carries its own query's ID
    EXPECT_EQ(udp->payload[3] & 0x0F, 0);               // NOERROR
    answered[port] = true;
  }
  EXPECT_EQ(std::count(answered.begin(), answered.end(), true), static_cast<long>(dnsDirectMaxInflight));
}

TEST(Steering, PendingTableHoldsAtMost1024) {
  SteeringStack s;
  for (std::uint16_t i = 0; i < dnsFallbackPendingMax; ++i) {
    Bytes q = Query(i, "www.tunnel.test");
    ASSERT_TRUE(s.core->handleInbound(q));
    ASSERT_EQ(packetUDPv4(q)->dst, kFallback);
    ASSERT_TRUE(IPv4ChecksumOK(q));
  }
  Bytes extra = Query(0xFFFF, "www.tunnel.test");
  EXPECT_FALSE(s.core->handleInbound(extra));
  auto fail = s.Received(1s);
  ASSERT_TRUE(fail);
  ASSERT_TRUE(IPv4ChecksumOK(*fail));
  EXPECT_EQ(base::Uint16(&(*fail)[28]), 0xFFFF);
  EXPECT_EQ((*fail)[31] & 0x0F, 2);  // SERVFAIL

  // A query already pending is taken again; once the others have expired a
  // new one has room.
  Bytes repeat = Query(7, "www.tunnel.test");
  EXPECT_TRUE(s.core->handleInbound(repeat));
  s.clock.Advance(dnsFallbackPendingTTL + 1ns);
  EXPECT_TRUE(s.core->handleInbound(extra));
  EXPECT_EQ(packetUDPv4(extra)->dst, kFallback);
}

TEST(Steering, PacketsItDoesNotSteerPassUnchanged) {
  SteeringStack s;
  s.upstream->SetLocalPort(45000);
  struct Case {
    std::string name;
    Bytes packet;
  };
  const Case cases[] = {
      {"already_addressed_to_the_fallback", Query(0x7171, "www.tunnel.test", kSystemPort, kFallback)},
      {"upstream_own_query", Query(0x7272, "shop.direct.test", 45000)},
      {"ipv6_query", Hex(kIPv6Query)},
      {"first_fragment", Hex(kFirstFragment)},
      {"second_fragment", Hex(kSecondFragment)},
      {"tcp", Hex(kTCPSyn)},
      {"not_a_query", UDPPacket(kSystem, kSystemPort, kAsked, 53, Hex("00"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(s.Send(c.packet), c.packet);
  }
  EXPECT_TRUE(s.upstream->Servers().empty());
  // Nothing is pending, so the fallback's answer passes as it came.
  const Bytes answer = Answer(kFallback, 0x7171, "www.tunnel.test", IP("192.0.2.70"));
  EXPECT_EQ(s.core->handleOutbound(answer).kind, steeredAnswer::unchanged);
}

// An IPv6 fallback cannot be written into an IPv4 datagram: the query goes
// to the server the system asked.
TEST(Steering, AFallbackTheRewriteCannotTakeLeavesTheQueryAsItWas) {
  SteeringStack s;
  ASSERT_TRUE(s.resolver->SetPolicyJSON(R"({"nameservers":["10.77.0.53"],"fallback":["2001:db8::53"]})"));
  const Bytes query = Query(0x9191, "www.tunnel.test");
  EXPECT_EQ(s.Send(query), query);
}

TEST(Steering, ReadBatchFollowsTheInnerDevice) {
  {
    SteeringStack plain;
    const Bytes first = TCPPacket(kSystem, IP("192.0.2.1"), 443);
    const Bytes second = TCPPacket(kSystem, IP("192.0.2.2"), 443);
    plain.memory->Inbound().Push(first);
    plain.memory->Inbound().Push(second);
    tun::PacketBatch batch;
    ASSERT_FALSE(plain.device->ReadBatch(batch, 16));
    EXPECT_EQ(Packets(batch), std::vector<Bytes>{first});
    ASSERT_FALSE(plain.device->ReadBatch(batch, 16));
    EXPECT_EQ(Packets(batch), std::vector<Bytes>{second});
  }
  SteeringStack batched({.batchReader = true, .stallTicker = true});
  batched.memory->SetLastTick(42);
  EXPECT_EQ(batched.device->LastTick(), 42);
  const Bytes other = TCPPacket(kSystem, IP("192.0.2.1"), 443);
  const Bytes fallbackQuery = Query(0x8181, "www.tunnel.test");
  const Bytes secondFallbackQuery = Query(0x8282, "www.tunnel.test");
  for (const Bytes& p : {Query(0x8080, "shop.direct.test"), other, fallbackQuery, secondFallbackQuery}) {
    batched.memory->Inbound().Push(p);
  }
  tun::PacketBatch batch;
  ASSERT_FALSE(batched.device->ReadBatch(batch, 16));
  const std::vector<Bytes> got = Packets(batch);
  ASSERT_EQ(got.size(), 3u);  // the direct query was consumed
  EXPECT_EQ(got[0], other);
  ExpectOnlyAddressChanged(fallbackQuery, got[1], 16, kFallback);
  ExpectOnlyAddressChanged(secondFallbackQuery, got[2], 16, kFallback);
  auto answer = batched.Received();  // the direct query's answer
  ASSERT_TRUE(answer);
  ExpectReply(*answer, kAsked, kSystemPort, DNSAnswer(0x8080, "shop.direct.test", {IP("198.51.100.20")}));
}

// An inner failure part way through a batch comes up with the forwarded
// packets, or alone when the device consumed them all.
TEST(Steering, BatchFailureComesWithTheForwardedPackets) {
  const base::Error broken = base::NewError("adapter read broken");
  struct Case {
    std::string name;
    Bytes query;
    bool forwarded;
  };
  const Case cases[] = {
      {"re-addressed", Query(0x8181, "www.tunnel.test"), true},
      {"answered directly", Query(0x8080, "shop.direct.test"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SteeringStack s({.batchReader = true});
    s.memory->Inbound().Push(c.query);
    s.memory->Inbound().Push(TCPPacket(kSystem, IP("192.0.2.1"), 443));  // a device that read on would take it
    s.memory->FailNextBatch(broken);
    tun::PacketBatch batch;
    EXPECT_EQ(s.device->ReadBatch(batch, 1), broken);
    const std::vector<Bytes> got = Packets(batch);
    ASSERT_EQ(got.size(), c.forwarded ? 1u : 0u);
    if (c.forwarded) ExpectOnlyAddressChanged(c.query, got[0], 16, kFallback);
    EXPECT_EQ(s.memory->Inbound().Size(), 1u);
  }
}

}  // namespace
}  // namespace tamrel::splitrule
