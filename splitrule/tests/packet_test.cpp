#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/encoding.h"
#include "splitrule/dns_device_servfail.h"
#include "splitrule/dns_message.h"
#include "splitrule/packet_read.h"
#include "splitrule/packet_write.h"
#include "splitrule/tests/dns_wire.h"
#include "splitrule/tests/packet_fixtures.h"

namespace tamrel::splitrule {
namespace {

using namespace testpackets;

// A packet edited from a captured one; the readers never look at checksums.
Bytes Edited(std::string_view hex, std::size_t offset, std::initializer_list<std::uint8_t> bytes) {
  Bytes p = Hex(hex);
  std::copy(bytes.begin(), bytes.end(), p.begin() + static_cast<std::ptrdiff_t>(offset));
  return p;
}

// The first n bytes of a captured packet (all of it when n is larger).
Bytes Prefix(std::string_view hex, std::size_t n) {
  Bytes p = Hex(hex);
  p.resize(std::min(n, p.size()));
  return p;
}

// The DNS message inside the captured dig query.
Bytes DigQueryMessage() {
  Bytes p = Hex(kDigQuery);
  return Bytes(p.begin() + 28, p.end());
}

struct ReaderCase {
  std::string name;
  Bytes packet;
  std::string dst;                  // "" = the invalid address
  std::optional<packetPort> l4;     // packetL4Dport
  std::optional<std::size_t> udpPayloadStart;  // packetUDPv4: where the payload starts
  std::size_t udpPayloadLen = 0;
};

std::vector<ReaderCase> ReaderCases() {
  const packetPort udp53{ipProtoUDP, 53};
  Bytes padded = Hex(kDigQuery);
  padded.insert(padded.end(), 6, 0);  // link padding after the datagram
  return {
      {"ihl5", Hex(kDigQuery), "10.66.0.53", udp53, 28, 56},
      {"ihl6_options", Hex(kDigQueryIHL6), "10.66.0.53", udp53, 32, 56},
      {"df_set", Hex(kDigQueryDF), "10.66.0.53", udp53, 28, 56},
      {"padding_after_total_length", padded, "10.66.0.53", udp53, 28, 56},
      {"udp_length_shorter_than_total", Edited(kDigQuery, 24, {0, 20}), "10.66.0.53", udp53, 28, 12},
      {"tcp_syn", Hex(kTCPSyn), "10.66.0.80", packetPort{ipProtoTCP, 443}, std::nullopt},
      {"first_fragment_mf", Hex(kFirstFragment), "10.66.0.53", udp53, std::nullopt},
      {"second_fragment", Hex(kSecondFragment), "10.66.0.53", std::nullopt, std::nullopt},
      {"mf_on_whole_datagram", Edited(kDigQuery, 6, {0x20, 0}), "10.66.0.53", udp53, std::nullopt},
      {"ipv6", Hex(kIPv6Query), "fd00:66::53", std::nullopt, std::nullopt},
      {"total_length_past_end", Edited(kDigQuery, 2, {0, 85}), "10.66.0.53", std::nullopt, std::nullopt},
      {"total_length_27", Edited(kDigQuery, 2, {0, 27}), "10.66.0.53", udp53, std::nullopt},
      {"total_length_23", Edited(kDigQuery, 2, {0, 23}), "10.66.0.53", std::nullopt, std::nullopt},
      {"udp_length_7", Edited(kDigQuery, 24, {0, 7}), "10.66.0.53", udp53, std::nullopt},
      {"udp_length_past_total", Edited(kDigQuery, 24, {0, 65}), "10.66.0.53", udp53, std::nullopt},
      {"ihl_4", Edited(kDigQuery, 0, {0x44}), "", std::nullopt, std::nullopt},
      {"icmp", Edited(kDigQuery, 9, {1}), "10.66.0.53", std::nullopt, std::nullopt},
      {"version_5", Edited(kDigQuery, 0, {0x55}), "", std::nullopt, std::nullopt},
      {"ipv6_short", Prefix(kIPv6Query, 39), "", std::nullopt, std::nullopt},
      {"empty", Bytes{}, "", std::nullopt, std::nullopt},
  };
}

TEST(PacketReaders, Table) {
  for (const auto& c : ReaderCases()) {
    SCOPED_TRACE(c.name);
    base::Addr dst = PacketDstIP(c.packet);
    EXPECT_EQ(dst.IsValid() ? dst.String() : "", c.dst);

    auto l4 = packetL4Dport(c.packet);
    ASSERT_EQ(l4.has_value(), c.l4.has_value());
    if (l4) {
      EXPECT_EQ(l4->protocol, c.l4->protocol);
      EXPECT_EQ(l4->port, c.l4->port);
    }

    auto udp = packetUDPv4(c.packet);
    ASSERT_EQ(udp.has_value(), c.udpPayloadStart.has_value());
    if (udp) {
      EXPECT_EQ(udp->src, IP("10.66.0.2"));
      EXPECT_EQ(udp->dst, IP("10.66.0.53"));
      EXPECT_EQ(udp->srcPort, 58503);
      EXPECT_EQ(udp->dstPort, 53);
      EXPECT_EQ(udp->payload.data(), c.packet.data() + *c.udpPayloadStart);
      EXPECT_EQ(udp->payload.size(), c.udpPayloadLen);
    }
  }
}

// Each prefix lives in an allocation of exactly its size, so that a read
// past its end is caught by the address sanitizer.
TEST(PacketReaders, EveryTruncatedPrefixOfAValidPacket) {
  for (std::string_view hex :
       {kDigQuery, kDigQueryIHL6, kDigQueryDF, kTCPSyn, kFirstFragment, kSecondFragment, kIPv6Query}) {
    const Bytes whole = Hex(hex);
    const bool v4 = (whole[0] >> 4) == 4;
    const bool udp = whole[9] == ipProtoUDP && v4;
    const std::size_t h = static_cast<std::size_t>(whole[0] & 0x0F) * 4;
    for (std::size_t n = 0; n < whole.size(); ++n) {
      SCOPED_TRACE(std::string(hex.substr(0, 8)) + " prefix " + std::to_string(n));
      auto buf = std::make_unique<std::uint8_t[]>(n);
      std::copy(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n), buf.get());
      std::span<std::uint8_t> p(buf.get(), n);

      EXPECT_EQ(PacketDstIP(p).IsValid(), n >= (v4 ? 20u : 40u));
      EXPECT_FALSE(packetL4Dport(p).has_value());  // the total length no longer fits
      EXPECT_FALSE(packetUDPv4(p).has_value());

      const Bytes before(p.begin(), p.end());
      const bool rewritable = udp && n >= h + 8;
      EXPECT_EQ(rewriteIPv4UDPDst(p, IP("198.51.100.7")), rewritable);
      EXPECT_EQ(rewriteIPv4UDPSrc(p, IP("198.51.100.8")), rewritable);
      if (!rewritable) {
        EXPECT_EQ(Bytes(p.begin(), p.end()), before);
      }
    }
  }
}

TEST(PacketRewrite, ChangesOnlyTheAddressAndBothChecksums) {
  struct Case {
    std::string_view packet;
    bool dst;
    std::string_view wantHeaderAndUDP;  // the first H + 8 bytes after the rewrite
  };
  const Case cases[] = {
      {kDigQuery, true, "450000548b0b00004011bb0f0a420002c6336407e487003500400000"},
      {kDigQueryIHL6, false, "460000588b0b0000401125d4c63364070a42003594040000e487003500400000"},
      {kDigQueryDF, true, ""},
      {kDigQueryIHL6, true, ""},
      {kDigQuery, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.packet.substr(0, 24)) + (c.dst ? " dst" : " src"));
    const Bytes before = Hex(c.packet);
    Bytes p = before;
    const base::Addr to = IP("198.51.100.7");
    ASSERT_TRUE(c.dst ? rewriteIPv4UDPDst(p, to) : rewriteIPv4UDPSrc(p, to));
    const std::size_t h = static_cast<std::size_t>(p[0] & 0x0F) * 4;
    const std::size_t addrAt = c.dst ? 16 : 12;

    EXPECT_TRUE(IPv4ChecksumOK(p));
    EXPECT_EQ(Bytes(p.begin() + addrAt, p.begin() + addrAt + 4), Bytes({198, 51, 100, 7}));
    EXPECT_EQ(base::Uint16(&p[h + 6]), 0);
    for (std::size_t offset : ChangedOffsets(before, p)) {
      const bool allowed = (offset >= addrAt && offset < addrAt + 4) || offset == 10 || offset == 11 ||
                           offset == h + 6 || offset == h + 7;
      EXPECT_TRUE(allowed) << "byte " << offset << " changed";
    }
    if (!c.wantHeaderAndUDP.empty()) {
      EXPECT_EQ(base::HexEncode(std::span(p).first(h + 8)), c.wantHeaderAndUDP);
    }
  }
}

TEST(PacketRewrite, RefusesWhatItCannotRewrite) {
  struct Case {
    std::string name;
    Bytes packet;
    base::Addr to;
  };
  const Case cases[] = {
      {"ipv6_target", Hex(kDigQuery), IP("2001:db8::1")},
      {"mapped_target", Hex(kDigQuery), IP("::ffff:198.51.100.7")},
      {"invalid_target", Hex(kDigQuery), base::Addr()},
      {"tcp", Hex(kTCPSyn), IP("198.51.100.7")},
      {"ipv6_packet", Hex(kIPv6Query), IP("198.51.100.7")},
      {"ihl_4", Edited(kDigQuery, 0, {0x44}), IP("198.51.100.7")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes p = c.packet;
    EXPECT_FALSE(rewriteIPv4UDPDst(p, c.to));
    EXPECT_FALSE(rewriteIPv4UDPSrc(p, c.to));
    EXPECT_EQ(p, c.packet);
  }
}

TEST(PacketReply, ExactBytesWithAValidChecksum) {
  const Bytes servfail = Hex("9c948182000100000000000003777777076578616d706c6503636f6d0000010001");
  auto p = buildIPv4UDPReply(IP("10.66.0.53"), IP("10.66.0.2"), 53, 58503, servfail);
  ASSERT_TRUE(p);
  EXPECT_EQ(base::HexEncode(*p),
            "4500003d00000000401165f60a4200350a4200020035e487002900009c948182000100000000000003777777076578616d"
            "706c6503636f6d0000010001");
  EXPECT_TRUE(IPv4ChecksumOK(*p));
  auto back = packetUDPv4(*p);
  ASSERT_TRUE(back);
  EXPECT_EQ(Bytes(back->payload.begin(), back->payload.end()), servfail);
}

TEST(PacketReply, RefusesNonIPv4AddressesAndOversizedAnswers) {
  const Bytes small(4, 0);
  EXPECT_FALSE(buildIPv4UDPReply(IP("2001:db8::53"), IP("10.66.0.2"), 53, 1000, small));
  EXPECT_FALSE(buildIPv4UDPReply(IP("10.66.0.53"), IP("::ffff:10.66.0.2"), 53, 1000, small));

  // 65507 payload bytes make a datagram of exactly 65535; one more cannot be
  // carried in one IPv4 datagram and must not wrap its length fields.
  const Bytes largest(65535 - 28, 0xAB);
  auto p = buildIPv4UDPReply(IP("10.66.0.53"), IP("10.66.0.2"), 53, 1000, largest);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->size(), 65535u);
  EXPECT_EQ(base::Uint16(&(*p)[2]), 65535);
  EXPECT_EQ(base::Uint16(&(*p)[24]), 65535 - 20);
  EXPECT_TRUE(IPv4ChecksumOK(*p));
  EXPECT_FALSE(buildIPv4UDPReply(IP("10.66.0.53"), IP("10.66.0.2"), 53, 1000, Bytes(65535 - 27, 0)));
}

TEST(DNSFailResponse, HeaderAndFirstQuestionOnly) {
  // dig's query with an EDNS record: the answer drops the record, counts one
  // question and no records, and keeps the ID.
  auto fail = dnsFailResponse(DigQueryMessage());
  ASSERT_TRUE(fail);
  EXPECT_EQ(base::HexEncode(*fail), "9c948182000100000000000003777777076578616d706c6503636f6d0000010001");

  // A query counting two questions still gets an answer that counts the one
  // question it carries.
  Bytes two = DNSQuery(0x0102, "a.example");
  two[5] = 2;
  const Bytes second = DNSQuery(0, "b.example");
  two.insert(two.end(), second.begin() + 12, second.end());
  fail = dnsFailResponse(two);
  ASSERT_TRUE(fail);
  EXPECT_EQ(base::HexEncode(*fail), "0102818200010000000000000161076578616d706c650000010001");

  Bytes response = DNSQuery(7, "a.example");
  response[2] |= 0x80;
  EXPECT_FALSE(dnsFailResponse(response));
}

// A question name may point into records after the question, which the
// answer does not keep: it carries the name written out in full, its labels
// as the query spelled them.
TEST(DNSFailResponse, CompressedQuestionNameIsWrittenOut) {
  using testwire::Msg;
  const std::uint16_t id = 0x0A0B;
  struct Case {
    std::string name;
    Msg query;
    std::string_view spelled;
  };
  const Case cases[] = {
      {"label_then_pointer_forward",
       Msg().header(id, testwire::kFlagsQuery, 1, 0, 0, 1)
           .u8(3).raw({'w', 'w', 'w'}).ptr(22).u16(1).u16(1)
           .name("example.com").rr(1, 1, 60, {192, 0, 2, 1}),
       "www.example.com"},
      {"whole_name_a_pointer",
       Msg().header(id, testwire::kFlagsQuery, 1, 0, 0, 1)
           .ptr(18).u16(1).u16(1)
           .name("www.example.com").rr(1, 1, 60, {192, 0, 2, 1}),
       "www.example.com"},
      {"two_jumps_mixed_case",
       Msg().header(id, testwire::kFlagsQuery, 1, 0, 0, 2)
           .u8(3).raw({'W', 'w', 'W'}).ptr(22).u16(1).u16(1)
           .u8(7).raw({'E', 'x', 'a', 'm', 'p', 'l', 'e'}).ptr(46).rr(1, 1, 60, {192, 0, 2, 1})
           .name("com").rr(1, 1, 60, {192, 0, 2, 2}),
       "WwW.Example.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(parseDNSQuery(c.query));
    auto fail = dnsFailResponse(c.query);
    ASSERT_TRUE(fail);
    EXPECT_EQ(base::HexEncode(*fail),
              base::HexEncode(Msg().header(id, dnsServfailFlags, 1, 0).question(c.spelled).bytes()));
    auto read = parseDNSQueryResponse(*fail);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->name, "www.example.com");
    EXPECT_EQ(read->id, id);
    EXPECT_EQ(read->end, fail->size());
  }
}

TEST(DNSFailResponse, EveryTruncatedPrefixOfAQuery) {
  const Bytes query = DigQueryMessage();
  const std::size_t questionEnd = 12 + 17 + 4;
  for (std::size_t n = 0; n < query.size(); ++n) {
    SCOPED_TRACE(n);
    auto buf = std::make_unique<std::uint8_t[]>(n);
    std::copy(query.begin(), query.begin() + static_cast<std::ptrdiff_t>(n), buf.get());
    auto fail = dnsFailResponse(std::span<const std::uint8_t>(buf.get(), n));
    EXPECT_EQ(fail.has_value(), n >= questionEnd);
    if (fail) {
      EXPECT_EQ(fail->size(), questionEnd);
    }
  }
}

}  // namespace
}  // namespace tamrel::splitrule
