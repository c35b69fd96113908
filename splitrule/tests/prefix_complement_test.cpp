/*
 * Checks ComplementPrefixes, which cuts a list of prefixes out of a base, first on hand-worked
 * cases and then on 500 random rounds against the one-cut-at-a-time reference. Results of the
 * random rounds are compared as text and in order, so the order of the pieces is tested along with
 * their coverage. Reference filters its cuts first, because the plain subtraction would let a
 * wider cut remove the whole base.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "splitrule/prefix_complement.h"
#include "splitrule/tests/prefix_subtract_reference.h"

namespace tamrel::splitrule {
namespace {

using base::Addr;
using base::ParsePrefix;
using base::Prefix;

Prefix P(const char* text) { return *ParsePrefix(text); }

std::vector<std::string> Texts(const std::vector<Prefix>& prefixes) {
  std::vector<std::string> out;
  for (const auto& p : prefixes) out.push_back(p.String());
  return out;
}

std::vector<Prefix> Reference(const Prefix& base, std::vector<Prefix> cuts) {
  // A cut wider than the base is dropped even when it covers the base; one of equal length stays
  // and removes it whole.
  std::erase_if(cuts, [&](const Prefix& c) { return c.Bits() < base.Bits() || !base.Contains(c.Address()); });
  for (auto& c : cuts) c = c.Masked();
  std::sort(cuts.begin(), cuts.end());
  std::vector<Prefix> pieces = reference::SubtractEach(base.Masked(), cuts);
  std::sort(pieces.begin(), pieces.end());
  return pieces;
}

TEST(ComplementPrefixes, GuardInAPrivateBlock) {
  auto pieces = ComplementPrefixes(P("10.0.0.0/8"), {P("10.1.2.3/32")});
  // One piece for each length from /9 to /32, shortest first: 32 - 8 = 24.
  ASSERT_EQ(pieces.size(), 24u);
  EXPECT_EQ(pieces.front().String(), "10.128.0.0/9");
  EXPECT_EQ(pieces.back().String(), "10.1.2.2/32");
  for (const auto& p : pieces) EXPECT_FALSE(p.Contains(*base::ParseAddr("10.1.2.3")));
}

TEST(ComplementPrefixes, IgnoredCuts) {
  EXPECT_TRUE(ComplementPrefixes(P("1.2.3.4/32"), {P("1.2.3.4/32")}).empty());
  EXPECT_EQ(Texts(ComplementPrefixes(P("1.2.3.4/32"), {P("::ffff:1.2.3.4/128")})),
            std::vector<std::string>{"1.2.3.4/32"});
  EXPECT_EQ(Texts(ComplementPrefixes(P("1.2.3.4/32"), {P("1.2.3.5/32")})), std::vector<std::string>{"1.2.3.4/32"});
  EXPECT_EQ(Texts(ComplementPrefixes(P("1.2.3.0/24"), {P("1.2.0.0/16")})), std::vector<std::string>{"1.2.3.0/24"});
  EXPECT_EQ(Texts(ComplementPrefixes(P("1.2.3.77/24"), {Prefix()})), std::vector<std::string>{"1.2.3.0/24"});
  // The cut's host bits do not count: it is the upper /33 half of the base, so the lower half
  // remains.
  EXPECT_EQ(Texts(ComplementPrefixes(P("2001:db8::/32"), {P("2001:db8:8000::1/33")})),
            std::vector<std::string>{"2001:db8::/33"});
}

TEST(ComplementPrefixes, AgreesWithStepwiseSubtraction) {
  std::mt19937 rng(11);
  for (int round = 0; round < 500; ++round) {
    int base_bits = 16 + static_cast<int>(rng() % 9);
    Prefix base(Addr::V4(10, 1, static_cast<std::uint8_t>(rng()), 0), base_bits);
    std::vector<Prefix> cuts;
    int n = static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) {
      // Starts two bits wider than the base, so that some cuts must be ignored: a /24 base gets
      // lengths 22 to 31.
      int bits = base_bits - 2 + static_cast<int>(rng() % (34 - base_bits));
      // About three cuts in four reuse the base's third octet; the others may land outside the
      // base.
      cuts.push_back(Prefix(Addr::V4(10, 1, static_cast<std::uint8_t>(rng() % 4 ? base.Address().As4()[2] : rng()),
                                     static_cast<std::uint8_t>(rng())),
                            std::min(bits, 32)));
    }
    ASSERT_EQ(Texts(ComplementPrefixes(base, cuts)), Texts(Reference(base, cuts))) << "round " << round;
  }
}

}  // namespace
}  // namespace tamrel::splitrule
