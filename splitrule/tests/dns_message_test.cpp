/*
 * Feeds hand-built and stored DNS messages to the strict answer parser, the name reader, the two
 * question readers and the packet readers, and checks what they return and what they refuse. The
 * builders append wire bytes in call order, so a case can carry counts or lengths that do not fit
 * its contents. In the tables an empty optional means the input must be refused. Offsets count
 * from the start of the message, whose first name begins at 12, right behind the header.
 */
#include <gtest/gtest.h>

#include <optional>

#include "splitrule/dns_message.h"
#include "splitrule/tests/dns_wire.h"
#include "splitrule/tests/packet_fixtures.h"

namespace tamrel::splitrule {
namespace {

using testwire::Bytes;
using testwire::IP;
using testwire::Msg;
using testwire::Response;

// The counts are whatever the caller passes, independent of what is appended later. Flags 0x8180
// make a plain answer (QR, RD and RA set, RCODE 0); 0x8380 adds TC, 0x8183 has RCODE 3 and 0x9180
// has opcode 2.
Msg Header(std::uint16_t flags, std::uint16_t qd, std::uint16_t an, std::uint16_t ns = 0, std::uint16_t ar = 0) {
  Msg m;
  m.header(0x1234, flags, qd, an, ns, ar);
  return m;
}

// One length byte and the text as it stands, with no closing zero, so a dot, a NUL or a non-ASCII
// byte can sit inside a label. Text must stay below 64 bytes, or the length byte would read as
// another label type.
Bytes Label(std::string_view text) {
  Bytes b{static_cast<std::uint8_t>(text.size())};
  b.insert(b.end(), text.begin(), text.end());
  return b;
}

// An address gets the smallest TTL of the CNAMEs leading to it and of its own record set: 300, 60
// and 600 give 60, and two A records with 500 and 40 both give 40. A and AAAA are separate sets,
// so 50 and 70 stay apart. Malformed records refuse the whole message, while well-formed ones that
// do not belong to the chain are only passed over.
TEST(DNSMessage, ResponseTable) {
  struct Case {
    const char* what;
    Bytes msg;
    std::optional<std::string> question;  // none: the message must not parse
    // Compared in order. Empty next to a question means the message parses but yields no address.
    std::vector<dnsAnswer> answers = {};
  };
  const std::string l63(63, 'a'), l61(61, 'b'), l62(62, 'b');
  // Each label costs its length byte too: 3 * 64 + 62 is 254, and the closing zero makes 255. One
  // more letter in the last label gives 256, the first length refused.
  const std::string name255 = l63 + "." + l63 + "." + l63 + "." + l61;  // 255 wire bytes
  const std::string name256 = l63 + "." + l63 + "." + l63 + "." + l62;
  const Bytes v6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

  // ptr(12) names the question again. In the forward case the question is a two-byte pointer plus
  // type and class, bytes 12 to 17, so 18 is the owner of the first answer. In the case with 0xC0,
  // 14 the question q.test starts at 12 with the length 1 and the letter q, so 14 is the label
  // test and the target reads a.test.
  const Case cases[] = {
      {"dig A answer: CNAME chain, compressed owners, OPT",
       testwire::Fixture("dig_a_answer.hex"),
       "www.example.com",
       {{IP("93.184.215.14"), 60}, {IP("93.184.215.15"), 60}}},
      {"dig AAAA answer", testwire::Fixture("dig_aaaa_answer.hex"), "v6.example.com", {{IP("2606:2800::aaaa"), 120}}},
      {"chain q -> a -> b takes the smallest TTL on the way",
       Response("q.test", 3).cname("q.test", 300, "a.test").cname("a.test", 60, "b.test").a("b.test", 600, {1, 2, 3, 4}),
       "q.test",
       {{IP("1.2.3.4"), 60}}},
      {"owner compressed against a question with capitals",
       Response("Www.Example.COM", 1).ptr(12).rr(1, 1, 100, {5, 6, 7, 8}),
       "www.example.com",
       {{IP("5.6.7.8"), 100}}},
      {"question name pointing forward to the answer's owner",
       Header(0x8180, 1, 1).ptr(18).u16(1).u16(1).a("fwd.test", 30, {9, 9, 9, 9}),
       "fwd.test",
       {{IP("9.9.9.9"), 30}}},
      {"question name pointing at itself", Header(0x8180, 1, 0).ptr(12).u16(1).u16(1), std::nullopt},
      {"label running past the end", Header(0x8180, 1, 0).u8(10).raw({'a', 'b', 'c'}), std::nullopt},
      // Both would read as whole labels of 64 and 128 bytes if taken as lengths.
      {"label type 0x40", Header(0x8180, 1, 0).u8(0x40).raw(Bytes(64, 'a')).u8(0).u16(1).u16(1), std::nullopt},
      {"label type 0x80", Header(0x8180, 1, 0).u8(0x80).raw(Bytes(128, 'a')).u8(0).u16(1).u16(1), std::nullopt},
      {"A plus AAAA for one name, in message order",
       Response("dual.test", 2).name("dual.test").rr(28, 1, 50, v6).a("dual.test", 70, {1, 1, 1, 1}),
       "dual.test",
       {{IP("2001:db8::1"), 50}, {IP("1.1.1.1"), 70}}},
      {"OPT with a non-zero extended RCODE",
       Response("x.test", 1, 1).a("x.test", 60, {1, 2, 3, 4}).opt(1),
       std::nullopt},
      {"TC set", Header(0x8380, 1, 1).question("x.test").a("x.test", 60, {1, 2, 3, 4}), std::nullopt},
      {"RCODE 3", Header(0x8183, 1, 0).question("x.test"), std::nullopt},
      {"not a response", Header(0x0100, 1, 0).question("x.test"), std::nullopt},
      {"opcode 2", Header(0x9180, 1, 0).question("x.test"), std::nullopt},
      {"QDCOUNT 2", Header(0x8180, 2, 0).question("x.test").question("y.test"), std::nullopt},
      {"QCLASS CH", Header(0x8180, 1, 0).question("x.test", 1, 3), std::nullopt},
      {"root question name", Header(0x8180, 1, 0).u8(0).u16(1).u16(1), std::nullopt},
      {"trailing byte", Response("x.test", 1).a("x.test", 60, {1, 2, 3, 4}).u8(0), std::nullopt},
      {"record data past the end", Response("x.test", 1).name("x.test").u16(1).u16(1).u32(60).u16(4).raw({1, 2}),
       std::nullopt},
      {"A record of 5 bytes", Response("x.test", 1).name("x.test").rr(1, 1, 60, {1, 2, 3, 4, 5}), std::nullopt},
      {"AAAA record of 4 bytes", Response("x.test", 1).name("x.test").rr(28, 1, 60, {1, 2, 3, 4}), std::nullopt},
      {"CNAME loop", Response("q.test", 2).cname("q.test", 60, "a.test").cname("a.test", 60, "q.test"), std::nullopt},
      {"two CNAME targets for one owner",
       Response("q.test", 3).cname("q.test", 60, "a.test").cname("q.test", 60, "b.test").a("a.test", 60, {1, 2, 3, 4}),
       std::nullopt},
      {"the same CNAME twice keeps the smaller TTL",
       Response("q.test", 3).cname("q.test", 300, "a.test").cname("q.test", 100, "a.test").a("a.test", 500, {1, 2, 3, 4}),
       "q.test",
       {{IP("1.2.3.4"), 100}}},
      {"CNAME target ending in a pointer into the question",
       Response("q.test", 2).name("q.test").rr(5, 1, 60, {1, 'a', 0xC0, 14}).a("a.test", 60, {1, 2, 3, 4}),
       "q.test",
       {{IP("1.2.3.4"), 60}}},
      {"CNAME data longer than its target",
       Response("q.test", 1).name("q.test").rr(5, 1, 60, Bytes(Msg().name("a.test").u8(0))),
       std::nullopt},
      {"record set TTL is its smallest over the answer section",
       Response("q.test", 2).a("q.test", 500, {1, 1, 1, 1}).a("q.test", 40, {2, 2, 2, 2}),
       "q.test",
       {{IP("1.1.1.1"), 40}, {IP("2.2.2.2"), 40}}},
      {"chain ending without an address", Response("q.test", 1).cname("q.test", 60, "a.test"), "q.test", {}},
      {"answers for a name off the chain and of class CH are not used",
       Response("q.test", 3).a("other.test", 60, {7, 7, 7, 7}).name("q.test").rr(1, 3, 60, {8, 8, 8, 8})
           .a("q.test", 60, {1, 2, 3, 4}),
       "q.test",
       {{IP("1.2.3.4"), 60}}},
      {"authority and additional addresses are not used",
       Header(0x8180, 1, 0, 1, 1).question("q.test").a("q.test", 60, {1, 1, 1, 1}).a("q.test", 60, {2, 2, 2, 2}),
       "q.test",
       {}},
      {"TTL 0x7FFFFFFF is kept", Response("q.test", 1).a("q.test", 0x7FFFFFFF, {1, 2, 3, 4}), "q.test",
       {{IP("1.2.3.4"), 0x7FFFFFFF}}},
      {"TTL 0x80000000 counts as 0", Response("q.test", 1).a("q.test", 0x80000000, {1, 2, 3, 4}), "q.test",
       {{IP("1.2.3.4"), 0}}},
      {"capitals lowered, other bytes kept",
       Header(0x8180, 1, 1).raw(Label("\xC3\x89XaMPLE")).raw(Label("Test")).u8(0).u16(1).u16(1).ptr(12).rr(1, 1, 60,
                                                                                                        {1, 2, 3, 4}),
       "\xC3\x89xample.test",
       {{IP("1.2.3.4"), 60}}},
      {"name of 255 wire bytes", Response(name255, 1).ptr(12).rr(1, 1, 60, {1, 2, 3, 4}), name255,
       {{IP("1.2.3.4"), 60}}},
      {"name of 256 wire bytes", Response(name256, 1).ptr(12).rr(1, 1, 60, {1, 2, 3, 4}), std::nullopt},
      {"label holding a dot", Header(0x8180, 1, 0).raw(Label("a.b")).u8(0).u16(1).u16(1), std::nullopt},
      {"label holding NUL", Header(0x8180, 1, 0).raw(Label(std::string("a\0b", 3))).u8(0).u16(1).u16(1),
       std::nullopt},
      {"shorter than a header", Bytes{0x12, 0x34, 0x81, 0x80}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = parseDNSMessage(c.msg);
    // Presence has to agree before either optional is dereferenced below. A mismatch ends the
    // whole test, so later rows do not run; the trace names the row that failed.
    ASSERT_EQ(got.has_value(), c.question.has_value());
    if (!got) continue;
    EXPECT_EQ(got->question, *c.question);
    EXPECT_EQ(got->answers, c.answers);
  }
}

TEST(DNSMessage, PointerJumpBound) {
  // "a" at offset 12, then a chain of pointers each pointing at the one
  // before it; reading at the k-th takes k jumps.
  Msg m = Header(0, 0, 0);
  // The name takes three bytes, a length, the letter and the closing zero, so the first pointer
  // lands at 15. The header in front only fills the 12 bytes; its zero flags and counts play no
  // part in reading a name.
  m.name("a");
  std::vector<std::size_t> at = {12};
  for (int k = 1; k <= 17; ++k) {
    // The size is taken before the pointer is appended, so at[k] is where pointer k starts: 13 +
    // 2k, which gives 45 for k = 16 and 47 for k = 17.
    at.push_back(m.size());
    m.ptr(static_cast<std::uint16_t>(at[k - 1]));
  }
  auto sixteen = dnsReadName(m.bytes(), at[16]);
  ASSERT_TRUE(sixteen.has_value());
  EXPECT_EQ(sixteen->name, "a");
  // The next offset lies behind the two pointer bytes where reading began, 45 + 2 = 47, and not
  // behind the place the jumps led to. Record fields after a compressed name are found this way.
  EXPECT_EQ(sixteen->next, at[16] + 2);
  EXPECT_FALSE(dnsReadName(m.bytes(), at[17]).has_value());
}

TEST(DNSMessage, ReadNameOffsets) {
  const Bytes answer = testwire::Fixture("dig_a_answer.hex");
  auto q = dnsReadName(answer, 12);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->name, "www.example.com");
  EXPECT_EQ(q->next, 29u);
  auto owner = dnsReadName(answer, 33);  // a pointer back to the question
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->name, "www.example.com");
  EXPECT_EQ(owner->next, 35u);
  // The root name is valid for this reader and comes back as an empty string; it is the message
  // and query parsers that refuse it as a question.
  auto root = dnsReadName(Bytes{0}, 0);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->name, "");
  EXPECT_EQ(root->next, 1u);
  EXPECT_FALSE(dnsReadName(Bytes{0xC0}, 0));  // a pointer missing its second byte
  EXPECT_FALSE(dnsReadName(Bytes{0}, 1));     // offset past the end
}

TEST(DNSMessage, QueryReaders) {
  const Bytes a_query = testwire::Fixture("dig_a_query.hex");
  const Bytes aaaa_query = testwire::Fixture("dig_aaaa_query.hex");
  const Bytes a_answer = testwire::Fixture("dig_a_answer.hex");

  auto q = parseDNSQuery(a_query);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->name, "www.example.com");
  EXPECT_EQ(q->qtype, dnsTypeA);
  // The end lies behind the question's type and class: 12 + 17 + 4 = 33. For v6.example.com the
  // name takes 16 bytes, which gives 32.
  EXPECT_EQ(q->end, 33u);
  auto q6 = parseDNSQuery(aaaa_query);
  ASSERT_TRUE(q6);
  EXPECT_EQ(q6->name, "v6.example.com");
  EXPECT_EQ(q6->qtype, dnsTypeAAAA);
  EXPECT_EQ(q6->end, 32u);

  auto r = parseDNSQueryResponse(a_answer);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->name, "www.example.com");
  EXPECT_EQ(r->id, 0x54e5);
  EXPECT_EQ(r->end, 33u);
  // The loose reader ignores TC and RCODE.
  auto servfail = parseDNSQueryResponse(Header(0x8382, 1, 0).question("x.test"));
  // 0x8382 sets TC and RCODE 2 together. The strict parser refuses a message with TC set, so the
  // two readers cannot stand in for each other.
  ASSERT_TRUE(servfail);
  EXPECT_EQ(servfail->name, "x.test");

  // Each entry breaks one condition. With QDCOUNT 0 the question bytes are still there, so the
  // refusal has to come from the count.
  const Bytes not_queries[] = {
      a_answer,                                            // QR set
      Header(0x2800, 1, 0).question("x.test"),              // opcode 5
      Header(0x0100, 0, 0).question("x.test"),              // QDCOUNT 0
      Header(0x0100, 1, 0).u8(0).u16(1).u16(1),             // root name
      Header(0x0100, 1, 0).name("x.test").u16(1),           // type without class
      Bytes(a_query.begin(), a_query.begin() + 11),         // short header
  };
  for (const Bytes& b : not_queries) EXPECT_FALSE(parseDNSQuery(b)) << testing::PrintToString(b);
  // Loose as it is, the response reader still needs QR set, a non-zero QDCOUNT and a question
  // complete with its class.
  EXPECT_FALSE(parseDNSQueryResponse(a_query));
  EXPECT_FALSE(parseDNSQueryResponse(Header(0x8180, 0, 0).question("x.test")));
  EXPECT_FALSE(parseDNSQueryResponse(Header(0x8180, 1, 0).name("x.test").u16(1)));
}

TEST(DNSMessage, PacketPayload) {
  const Bytes dns = testwire::Fixture("dig_a_answer.hex");
  const auto v4 = [&](std::uint16_t sport, std::uint16_t dport) {
    return testpackets::UDPPacket(IP("10.0.0.1"), sport, IP("10.0.0.2"), dport, dns);
  };
  // The IPv4 header built here is 20 bytes long, so the UDP length field sits at 24. It counts the
  // 8-byte UDP header as well, which makes 7 too short for any datagram.
  Bytes udp_len_7 = v4(53, 4000);
  base::PutUint16(&udp_len_7[24], 7);
  Bytes udp_len_long = v4(53, 4000);
  base::PutUint16(&udp_len_long[24], 9000);
  Bytes cut_short = v4(53, 4000);
  // A length of 28 leaves 20 bytes of payload although the packet holds more.
  base::PutUint16(&cut_short[24], 8 + 20);
  Bytes first_fragment = v4(53, 4000);
  first_fragment[6] = 0x20;  // more fragments
  Bytes later_fragment = v4(53, 4000);
  // The low byte of the fragment offset, in units of 8 bytes: 0x10 stands for 128. Such a piece
  // has no UDP header of its own, so bytes at the usual place are not ports.
  later_fragment[7] = 0x10;
  Bytes dont_fragment = v4(53, 4000);
  dont_fragment[6] = 0x40;
  Bytes tcp = v4(53, 4000);
  tcp[9] = 6;
  Bytes options = v4(53, 4000);
  // The low four bits count 4-byte words, 6 * 4 = 24. No other header field is adjusted for the
  // four inserted bytes, and the full payload is still expected.
  options[0] = 0x46;  // 24-byte header: the UDP header now starts 4 bytes on
  options.insert(options.begin() + 20, {0, 0, 0, 0});

  struct Case {
    const char* what;
    Bytes packet;
    std::optional<std::size_t> size;  // payload size, none when there is no payload
  };
  // The version 5 packet is 40 bytes long so that its size alone cannot be the reason for refusing
  // it.
  const Case cases[] = {
      {"answer from port 53", v4(53, 4000), dns.size()},
      {"query to port 53", v4(4000, 53), dns.size()},
      {"neither port 53", v4(5353, 4000), std::nullopt},
      {"IPv6", testpackets::UDP6Packet(IP("fd00::1"), 53, IP("fd00::2"), 4000, dns), dns.size()},
      {"UDP length 7", udp_len_7, std::nullopt},
      {"UDP length past the packet is cut at its end", udp_len_long, dns.size()},
      {"UDP length shorter than the packet", cut_short, 20},
      {"first fragment", first_fragment, std::nullopt},
      {"later fragment", later_fragment, std::nullopt},
      {"don't-fragment flag is no fragment", dont_fragment, dns.size()},
      {"TCP", tcp, std::nullopt},
      {"header with options", options, dns.size()},
      {"empty", Bytes{}, std::nullopt},
      {"version 5", Bytes(40, 0x50), std::nullopt},
      {"IPv4 shorter than its header", Bytes{0x45, 0, 0, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = PacketDNSPayload(c.packet);
    ASSERT_EQ(got.has_value(), c.size.has_value());
    auto datagram = PacketDNSDatagram(c.packet);
    ASSERT_EQ(datagram.has_value(), got.has_value()) << "both readers take the same packets";
    if (got) {
      EXPECT_EQ(got->size(), *c.size);
      // Equal data pointers mean that both readers return a view into the packet and copy nothing,
      // so a result is usable only as long as the packet's bytes live.
      EXPECT_EQ(datagram->payload.data(), got->data());
      EXPECT_EQ(datagram->payload.size(), got->size());
    }
  }
  // Kept in a variable because the result points into it; a packet passed as a temporary would be
  // gone before the checks below.
  const Bytes query = v4(4000, 53);
  auto endpoints = PacketDNSDatagram(query);
  ASSERT_TRUE(endpoints);
  EXPECT_EQ(endpoints->src, IP("10.0.0.1"));
  EXPECT_EQ(endpoints->dst, IP("10.0.0.2"));
  EXPECT_EQ(endpoints->srcPort, 4000);
  EXPECT_EQ(endpoints->dstPort, 53);
  const Bytes packet = v4(53, 4000);
  auto payload = PacketDNSPayload(packet);
  ASSERT_TRUE(payload);
  EXPECT_EQ(Bytes(payload->begin(), payload->end()), dns);
}

}  // namespace
}  // namespace tamrel::splitrule
