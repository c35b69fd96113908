/*
 * Checks address, prefix and address:port parsing together with the text they print, mostly
 * through tables of accepted and refused input. Containment is tested apart, on lengths that split
 * a byte and across address families.
 */
#include "base/netip.h"

#include <gtest/gtest.h>

namespace tamrel::base {
namespace {

TEST(NetIP, CanonicalText) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"1.2.3.4", "1.2.3.4"},
      {"0.0.0.0", "0.0.0.0"},
      {"::", "::"},
      {"::1", "::1"},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},  // first of equal runs
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // a single zero group stays
      {"::ffff:1.2.3.4", "::ffff:1.2.3.4"},
      {"::1.2.3.4", "::102:304"},  // IPv4-compatible is not written dotted
      {"fe80::1%eth0", "fe80::1%eth0"},
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
  };
  for (const auto& c : cases) {
    auto addr = ParseAddr(c.in);
    ASSERT_TRUE(addr) << c.in << ": " << addr.error().Message();
    EXPECT_EQ(addr->String(), c.out) << c.in;
  }
}

TEST(NetIP, RejectsMalformed) {
  // A leading zero (01), a trailing space and an empty zone after % are all refused. With eight
  // groups already written, a final :: has nothing left to stand for.
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "01.2.3.4", "1.2.3.4 ", "::1::2", "1:2:3:4:5:6:7:8:9",
                          "12345::", "fe80::1%", ":1::", "1:2:3:4:5:6:7:8::"}) {
    EXPECT_FALSE(ParseAddr(bad)) << bad;
  }
}

TEST(NetIP, MappedAddressesAreNotIPv4) {
  Addr mapped = *ParseAddr("::ffff:10.0.0.1");
  Addr v4 = *ParseAddr("10.0.0.1");
  EXPECT_TRUE(mapped.Is6());
  EXPECT_TRUE(mapped.Is4In6());
  EXPECT_NE(mapped, v4);
  EXPECT_EQ(mapped.Unmap(), v4);
  EXPECT_FALSE(ParsePrefix("10.0.0.0/8")->Contains(mapped));
  EXPECT_TRUE(ParsePrefix("10.0.0.0/8")->Contains(v4));
  EXPECT_LT(v4, mapped) << "IPv4 sorts before IPv6";
}

TEST(NetIP, Prefixes) {
  Prefix p = *ParsePrefix("10.1.2.3/16");
  EXPECT_EQ(p.String(), "10.1.2.3/16");
  EXPECT_EQ(p.Masked().String(), "10.1.0.0/16");
  // The /16 keeps 10.1 and sets the remaining 16 bits, giving 255.255 at the end.
  EXPECT_EQ(p.Last().String(), "10.1.255.255");
  EXPECT_TRUE(p.Contains(*ParseAddr("10.1.200.1")));
  EXPECT_FALSE(p.Contains(*ParseAddr("10.2.0.1")));
  EXPECT_TRUE(p.Overlaps(*ParsePrefix("10.0.0.0/8")));
  EXPECT_FALSE(p.Overlaps(*ParsePrefix("10.2.0.0/16")));
  // Bit 33 is the top bit of the third group, already zero here, so masking clears only the final
  // 1.
  EXPECT_EQ(ParsePrefix("2001:db8::1/33")->Masked().String(), "2001:db8::/33");
  EXPECT_EQ(ParsePrefix("0.0.0.0/0")->Last().String(), "255.255.255.255");
  // The length must be plain decimal digits without sign or leading zero, at most 32 for IPv4 and
  // 128 for IPv6.
  for (const char* bad : {"10.0.0.0", "10.0.0.0/33", "10.0.0.0/-1", "10.0.0.0/-0", "10.0.0.0/+8", "10.0.0.0/08",
                          "10.0.0.0/", "::/129", "fe80::%1/64"}) {
    EXPECT_FALSE(ParsePrefix(bad)) << bad;
  }
}

TEST(NetIP, ContainmentAtBitBoundaries) {
  struct Case {
    const char* prefix;
    const char* addr;
    bool in;
  };
  // With /31, last bytes 255 and 254 share their upper seven bits but 253 does not. With /12,
  // second bytes 16 to 31 share their upper four bits and 32 does not. With /33, 7fff and 8000
  // differ in the one bit that counts in the third group.
  const Case cases[] = {
      {"0.0.0.0/0", "255.255.255.255", true},
      {"0.0.0.0/0", "::", false},
      {"10.1.2.3/32", "10.1.2.3", true},
      {"10.1.2.3/32", "10.1.2.2", false},
      {"10.1.2.255/31", "10.1.2.254", true},  // host bits of the prefix do not matter
      {"10.1.2.255/31", "10.1.2.253", false},
      {"172.16.0.0/12", "172.31.255.255", true},
      {"172.16.0.0/12", "172.32.0.0", false},
      {"::/0", "ffff::1", true},
      {"::/0", "1.2.3.4", false},
      {"2001:db8::/33", "2001:db8:7fff::1", true},
      {"2001:db8::/33", "2001:db8:8000::", false},
      {"::ffff:0.0.0.0/96", "1.2.3.4", false},
      {"::ffff:0.0.0.0/96", "::ffff:1.2.3.4", true},
      {"fe80::/10", "fe80::1%eth0", false},  // zoned addresses are in no prefix
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParsePrefix(c.prefix)->Contains(*ParseAddr(c.addr)), c.in) << c.prefix << " " << c.addr;
  }
  EXPECT_EQ(ParsePrefix("0.0.0.0/0")->String(), "0.0.0.0/0");
  EXPECT_EQ(ParsePrefix("255.255.255.255/32")->String(), "255.255.255.255/32");
  // A mapped prefix counts its length over 128 bits: 104 is the 96 bits of ::ffff: plus 8 bits of
  // the IPv4 part.
  EXPECT_EQ(ParsePrefix("::ffff:10.0.0.0/104")->String(), "::ffff:10.0.0.0/104");
  EXPECT_EQ(ParsePrefix("2001:db8::/128")->String(), "2001:db8::/128");
}

TEST(NetIP, AddrPorts) {
  EXPECT_EQ(ParseAddrPort("1.2.3.4:53")->String(), "1.2.3.4:53");
  EXPECT_EQ(ParseAddrPort("[::1]:443")->String(), "[::1]:443");
  // 65536 is one past the 16-bit range. Brackets are required for IPv6, where the last colon would
  // be ambiguous, and refused for IPv4.
  for (const char* bad : {"1.2.3.4", "1.2.3.4:65536", "::1:53", "[1.2.3.4]:53", "1.2.3.4:x"}) {
    EXPECT_FALSE(ParseAddrPort(bad)) << bad;
  }
}

}  // namespace
}  // namespace tamrel::base
