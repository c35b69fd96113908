#include "tun/ip_header.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/bytes.h"

namespace tamrel::tun {
namespace {

using Bytes = std::vector<std::uint8_t>;

const base::Addr kSrc4 = base::Addr::V4(10, 66, 0, 2);
const base::Addr kDst4 = base::Addr::V4(10, 66, 0, 53);

// An IPv4 UDP datagram from 10.66.0.2:40000 to 10.66.0.53:53, ihl words of
// header (options zeroed) and payload bytes of payload; checksums left zero.
Bytes UDPv4(std::uint8_t ihl = 5, std::size_t payload = 12) {
  const std::size_t h = ihl * 4u;
  Bytes p(h + 8 + payload, 0xEE);
  std::fill(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(h + 8), 0);
  p[0] = static_cast<std::uint8_t>(0x40 | ihl);
  base::PutUint16(&p[2], static_cast<std::uint16_t>(p.size()));
  p[8] = 64;
  p[9] = ipProtoUDP;
  auto s = kSrc4.As4(), d = kDst4.As4();
  std::copy(s.begin(), s.end(), &p[12]);
  std::copy(d.begin(), d.end(), &p[16]);
  base::PutUint16(&p[h], 40000);
  base::PutUint16(&p[h + 2], 53);
  base::PutUint16(&p[h + 4], static_cast<std::uint16_t>(8 + payload));
  return p;
}

// The same over IPv6, from fd00:66::2 to fd00:66::53.
Bytes UDPv6(std::size_t payload = 12) {
  Bytes p(48 + payload, 0xEE);
  std::fill(p.begin(), p.begin() + 48, 0);
  p[0] = 0x60;
  base::PutUint16(&p[4], static_cast<std::uint16_t>(8 + payload));
  p[6] = ipProtoUDP;
  p[7] = 64;
  auto s = base::ParseAddr("fd00:66::2").value().As16(), d = base::ParseAddr("fd00:66::53").value().As16();
  std::copy(s.begin(), s.end(), &p[8]);
  std::copy(d.begin(), d.end(), &p[24]);
  base::PutUint16(&p[40], 40000);
  base::PutUint16(&p[42], 53);
  base::PutUint16(&p[44], static_cast<std::uint16_t>(8 + payload));
  return p;
}

Bytes With(Bytes p, std::size_t offset, std::initializer_list<std::uint8_t> bytes) {
  std::copy(bytes.begin(), bytes.end(), p.begin() + static_cast<std::ptrdiff_t>(offset));
  return p;
}

Bytes Cut(Bytes p, std::size_t n) {
  p.resize(n);
  return p;
}

TEST(ReadIPHeader, AcceptsWhatEachIHLCheckAllows) {
  struct Case {
    std::string name;
    Bytes packet;
    bool ignored, minimum, within;  // accepted under each check
  };
  const Case cases[] = {
      {"ipv4", UDPv4(), true, true, true},
      {"ipv4 with options", UDPv4(6), true, true, true},
      {"ipv4 of exactly 20 bytes", Cut(UDPv4(), 20), true, true, true},
      {"ipv4 of 19 bytes", Cut(UDPv4(), 19), false, false, false},
      {"ihl 4", With(UDPv4(), 0, {0x44}), true, false, false},
      {"ihl 0", With(UDPv4(), 0, {0x40}), true, false, false},
      {"ihl past the packet", With(Cut(UDPv4(), 24), 0, {0x47}), true, true, false},
      {"ihl ending at the packet's end", With(Cut(UDPv4(), 28), 0, {0x47}), true, true, true},
      {"ipv6", UDPv6(), true, true, true},
      {"ipv6 of exactly 40 bytes", Cut(UDPv6(), 40), true, true, true},
      {"ipv6 of 39 bytes", Cut(UDPv6(), 39), false, false, false},
      {"version 5", With(UDPv4(), 0, {0x55}), false, false, false},
      {"version 0", Bytes(40, 0), false, false, false},
      {"empty", Bytes{}, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadIPHeader(c.packet, IHLCheck::kIgnored).has_value(), c.ignored);
    EXPECT_EQ(ReadIPHeader(c.packet, IHLCheck::kMinimum).has_value(), c.minimum);
    EXPECT_EQ(ReadIPHeader(c.packet, IHLCheck::kWithinPacket).has_value(), c.within);
    EXPECT_EQ(ReadIPHeader(c.packet).has_value(), c.within) << "the strict check is the default";
  }
}

TEST(ReadIPHeader, Fields) {
  struct Case {
    std::string name;
    Bytes packet;
    int version;
    std::size_t headerLen, totalLen;
    std::uint8_t protocol;
    bool fragment, laterFragment;
    std::string src, dst;
  };
  const Case cases[] = {
      {"udp", UDPv4(), 4, 20, 40, 17, false, false, "10.66.0.2", "10.66.0.53"},
      {"options", UDPv4(6), 4, 24, 44, 17, false, false, "10.66.0.2", "10.66.0.53"},
      {"tcp", With(UDPv4(), 9, {6}), 4, 20, 40, 6, false, false, "10.66.0.2", "10.66.0.53"},
      {"don't fragment", With(UDPv4(), 6, {0x40, 0}), 4, 20, 40, 17, false, false, "10.66.0.2", "10.66.0.53"},
      {"first fragment", With(UDPv4(), 6, {0x20, 0}), 4, 20, 40, 17, true, false, "10.66.0.2", "10.66.0.53"},
      {"later fragment", With(UDPv4(), 6, {0x00, 6}), 4, 20, 40, 17, true, true, "10.66.0.2", "10.66.0.53"},
      {"middle fragment", With(UDPv4(), 6, {0x3F, 0xFF}), 4, 20, 40, 17, true, true, "10.66.0.2", "10.66.0.53"},
      {"total length field", With(UDPv4(), 2, {0x12, 0x34}), 4, 20, 0x1234, 17, false, false, "10.66.0.2",
       "10.66.0.53"},
      {"ipv6", UDPv6(), 6, 40, 60, 17, false, false, "fd00:66::2", "fd00:66::53"},
      // Bytes 6-7 of an IPv6 header are the next header and hop limit.
      {"ipv6 never a fragment", With(UDPv6(), 6, {0x2C, 0xFF}), 6, 40, 60, 0x2C, false, false, "fd00:66::2",
       "fd00:66::53"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ip = ReadIPHeader(c.packet);
    ASSERT_TRUE(ip);
    EXPECT_EQ(ip->Version(), c.version);
    EXPECT_EQ(ip->HeaderLen(), c.headerLen);
    EXPECT_EQ(ip->TotalLen(), c.totalLen);
    EXPECT_EQ(ip->Protocol(), c.protocol);
    EXPECT_EQ(ip->IsFragment(), c.fragment);
    EXPECT_EQ(ip->IsLaterFragment(), c.laterFragment);
    EXPECT_EQ(ip->Source().String(), c.src);
    EXPECT_EQ(ip->Destination().String(), c.dst);
    EXPECT_EQ(ip->Packet().data(), c.packet.data());
  }
}

TEST(ReadIPHeader, TotalLengthHoldsHeaderAndTransportBytesWithinThePacket) {
  struct Case {
    std::string name;
    Bytes packet;
    std::size_t transportBytes;
    bool holds;
  };
  const Bytes udp = UDPv4();  // 40 bytes, total length 40
  Bytes padded = udp;
  padded.resize(46, 0);  // link padding after the datagram
  const Case cases[] = {
      {"whole datagram", udp, 8, true},
      {"total length exactly header and ports", With(udp, 2, {0, 24}), 4, true},
      {"total length one short of the ports", With(udp, 2, {0, 23}), 4, false},
      {"total length shorter than the header", With(udp, 2, {0, 19}), 0, false},
      {"total length past the packet", With(udp, 2, {0, 41}), 8, false},
      {"padding after the total length", padded, 8, true},
      {"options count as header", With(UDPv4(6), 2, {0, 27}), 4, false},
      {"ipv6 payload length within", UDPv6(), 8, true},
      {"ipv6 payload length past the packet", With(UDPv6(), 4, {0, 21}), 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ip = ReadIPHeader(c.packet);
    ASSERT_TRUE(ip);
    EXPECT_EQ(ip->TotalLenHolds(c.transportBytes), c.holds);
  }
}

TEST(ReadUDP, PayloadUnderEachBound) {
  struct Case {
    std::string name;
    Bytes packet;
    IHLCheck check;
    // Where the payload starts and how long it is under each bound; none
    // when there is no UDP view.
    std::optional<std::size_t> start;
    std::optional<std::size_t> totalBoundLen, packetBoundLen;
  };
  const Bytes udp = UDPv4();  // UDP length 20, payload 12 at 28
  Bytes padded = udp;
  padded.resize(46, 0);
  const Case cases[] = {
      {"datagram", udp, IHLCheck::kWithinPacket, 28, 12, 12},
      {"options", UDPv4(6), IHLCheck::kWithinPacket, 32, 12, 12},
      {"empty payload", UDPv4(5, 0), IHLCheck::kWithinPacket, 28, 0, 0},
      {"udp length shorter than the packet", With(udp, 24, {0, 10}), IHLCheck::kWithinPacket, 28, 2, 2},
      {"udp length 7", With(udp, 24, {0, 7}), IHLCheck::kWithinPacket, std::nullopt, std::nullopt,
       std::nullopt},
      {"udp length past the total, within padding", With(padded, 24, {0, 24}), IHLCheck::kWithinPacket, 28,
       std::nullopt, 16},
      {"udp length past the packet", With(udp, 24, {0, 99}), IHLCheck::kWithinPacket, 28, std::nullopt, 12},
      {"total length past the packet", With(With(udp, 2, {0, 99}), 24, {0, 60}), IHLCheck::kWithinPacket, 28,
       std::nullopt, 12},
      {"udp header cut", Cut(udp, 27), IHLCheck::kWithinPacket, std::nullopt, std::nullopt, std::nullopt},
      {"first fragment", With(udp, 6, {0x20, 0}), IHLCheck::kWithinPacket, std::nullopt, std::nullopt,
       std::nullopt},
      {"later fragment", With(udp, 6, {0, 1}), IHLCheck::kWithinPacket, std::nullopt, std::nullopt, std::nullopt},
      {"don't fragment", With(udp, 6, {0x40, 0}), IHLCheck::kWithinPacket, 28, 12, 12},
      {"tcp", With(udp, 9, {ipProtoTCP}), IHLCheck::kWithinPacket, std::nullopt, std::nullopt, std::nullopt},
      {"ihl 4 read without its check", With(udp, 0, {0x44}), IHLCheck::kIgnored, std::nullopt, std::nullopt,
       std::nullopt},
      {"ihl past the packet read with the minimum check", With(Cut(udp, 30), 0, {0x47}), IHLCheck::kMinimum,
       std::nullopt, std::nullopt, std::nullopt},
      {"ipv6", UDPv6(), IHLCheck::kWithinPacket, 48, 12, 12},
      {"ipv6 udp length past the packet", With(UDPv6(), 44, {0, 99}), IHLCheck::kWithinPacket, 48, std::nullopt,
       12},
      {"ipv6 other next header", With(UDPv6(), 6, {ipProtoTCP}), IHLCheck::kWithinPacket, std::nullopt,
       std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ip = ReadIPHeader(c.packet, c.check);
    ASSERT_TRUE(ip);
    for (UDPBound bound : {UDPBound::kTotalLength, UDPBound::kPacketEnd}) {
      SCOPED_TRACE(bound == UDPBound::kTotalLength ? "total-length bound" : "packet-end bound");
      const auto& want = bound == UDPBound::kTotalLength ? c.totalBoundLen : c.packetBoundLen;
      auto view = ReadUDP(*ip, bound);
      ASSERT_EQ(view.has_value(), want.has_value());
      if (!view) continue;
      EXPECT_EQ(view->srcPort, 40000);
      EXPECT_EQ(view->dstPort, 53);
      EXPECT_EQ(view->payload.data(), c.packet.data() + *c.start);
      EXPECT_EQ(view->payload.size(), *want);
    }
  }
}

// Each prefix lives in an allocation of exactly its size, so that a read past
// its end is caught by the address sanitizer, whatever the fields claim.
TEST(ReadIPHeader, NeverReadsPastAnyPrefix) {
  for (const Bytes& whole : {UDPv4(), UDPv4(15), With(UDPv4(), 0, {0x4F}), With(UDPv4(), 2, {0xFF, 0xFF}),
                             With(UDPv4(), 24, {0xFF, 0xFF}), UDPv6(), With(UDPv6(), 44, {0xFF, 0xFF})}) {
    for (std::size_t n = 0; n <= whole.size(); ++n) {
      SCOPED_TRACE(n);
      auto buf = std::make_unique<std::uint8_t[]>(n);
      std::copy(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n), buf.get());
      const std::span<const std::uint8_t> p(buf.get(), n);
      for (IHLCheck check : {IHLCheck::kIgnored, IHLCheck::kMinimum, IHLCheck::kWithinPacket}) {
        auto ip = ReadIPHeader(p, check);
        if (!ip) continue;
        static_cast<void>(ip->Source());
        static_cast<void>(ip->Destination());
        static_cast<void>(ip->TotalLenHolds(8));
        static_cast<void>(ip->IsFragment());
        for (UDPBound bound : {UDPBound::kTotalLength, UDPBound::kPacketEnd}) {
          if (auto udp = ReadUDP(*ip, bound)) {
            EXPECT_GE(udp->payload.data(), p.data());
            EXPECT_LE(udp->payload.data() + udp->payload.size(), p.data() + p.size());
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tamrel::tun
