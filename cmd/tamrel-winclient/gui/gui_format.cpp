#include "cmd/tamrel-winclient/gui/gui_format.h"

#include <string_view>

namespace tamrel::winclient {

namespace {

using wide = unsigned __int128;

std::string decimal(wide value) {
  if (value == 0) return "0";
  std::string digits;
  while (value != 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  return digits;
}

std::string withUnit(std::uint64_t bytes, std::uint64_t divisor, unsigned decimals, std::string_view unit) {
  return fixed(bytes, divisor, decimals) + " " + std::string(unit);
}

}  // namespace

std::string fixed(std::uint64_t value, std::uint64_t divisor, unsigned decimals) {
  // A 64-bit value times a power of ten overflows 64 bits from 2^64 / 100
  // with two decimals, and byte counts that large are real sums of a long
  // session's traffic; 128 bits hold the product for up to 19 decimals.
  wide scale = 1;
  for (unsigned i = 0; i < decimals; ++i) scale *= 10;
  const wide q = (static_cast<wide>(value) * scale + divisor / 2) / divisor;
  std::string fraction = decimal(q % scale);
  if (fraction.size() < decimals) fraction.insert(0, decimals - fraction.size(), '0');
  return decimal(q / scale) + "." + fraction;
}

std::string formatBytesGiB(std::uint64_t bytes) {
  constexpr std::uint64_t kib = 1ULL << 10;
  constexpr std::uint64_t mib = 1ULL << 20;
  constexpr std::uint64_t gib = 1ULL << 30;
  constexpr std::uint64_t tib = 1ULL << 40;
  if (bytes < kib) return std::to_string(bytes) + " B";
  if (bytes < mib) return withUnit(bytes, kib, 1, "KiB");
  if (bytes < gib) return withUnit(bytes, mib, 1, "MiB");
  if (bytes < tib) return withUnit(bytes, gib, 2, "GiB");
  return withUnit(bytes, tib, 2, "TiB");
}

}  // namespace tamrel::winclient
