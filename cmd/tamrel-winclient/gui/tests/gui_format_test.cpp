#include "cmd/tamrel-winclient/gui/gui_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace tamrel::winclient {
namespace {

constexpr std::uint64_t KiB = 1ULL << 10;
constexpr std::uint64_t MiB = 1ULL << 20;
constexpr std::uint64_t GiB = 1ULL << 30;
constexpr std::uint64_t TiB = 1ULL << 40;

TEST(FormatBytesGiB, PrintsEachSizeInItsUnitWithTheUnitChangingAtExactPowers) {
  const struct {
    std::uint64_t bytes;
    std::string text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1075, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {MiB - 1, "1024.0 KiB"},
      {MiB, "1.0 MiB"},
      {MiB * 11 / 2, "5.5 MiB"},
      {GiB - 1, "1024.0 MiB"},
      {GiB, "1.00 GiB"},
      {GiB * 3 / 2, "1.50 GiB"},
      {TiB - 1, "1024.00 GiB"},
      {TiB, "1.00 TiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatBytesGiB(c.bytes), c.text) << c.bytes;
}

TEST(FormatBytesGiB, PadsTheFractionWithLeadingZeros) {
  EXPECT_EQ(formatBytesGiB(GiB + GiB / 20), "1.05 GiB");
  EXPECT_EQ(fixed(1005, 1000, 3), "1.005");
  EXPECT_EQ(fixed(KiB + 1, KiB, 1), "1.0");
}

// Past 2^64 / 100 bytes the scaled value no longer fits in 64 bits; the
// text must still be the exact rounding of the true quotient.
TEST(FormatBytesGiB, StaysExactForValuesNearTheTopOfTheRange) {
  const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  const struct {
    std::uint64_t bytes;
    std::string text;
  } cases[] = {
      // 2^64 − 1 = 16777216 TiB − 1 byte, which rounds up to 16777216.00.
      {top, "16777216.00 TiB"},
      {top / 100, "167772.16 TiB"},
      {top / 100 + 1, "167772.16 TiB"},
      // 2^63 = 8388608 TiB exactly, and half a hundredth above it rounds up.
      {1ULL << 63, "8388608.00 TiB"},
      {(1ULL << 63) + TiB / 200 + 1, "8388608.01 TiB"},
      {(1ULL << 63) + TiB / 200, "8388608.00 TiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatBytesGiB(c.bytes), c.text) << c.bytes;
}

TEST(Fixed, RoundsHalfUp) {
  const struct {
    std::uint64_t value, divisor;
    unsigned decimals;
    std::string text;
  } cases[] = {
      {15, 10, 0, "2.0"},   // no decimals still writes "." and a zero fraction
      {149, 100, 1, "1.5"},
      {144, 100, 1, "1.4"},
      {0, 7, 2, "0.00"},
      {999, 1000, 2, "1.00"},
  };
  for (const auto& c : cases) EXPECT_EQ(fixed(c.value, c.divisor, c.decimals), c.text) << c.value << "/" << c.divisor;
}

}  // namespace
}  // namespace tamrel::winclient
