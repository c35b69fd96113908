/*
 * Writes a duration in the largest unit below one second that fits, or as seconds with minutes and
 * hours put in front when they are needed; digits are cut from the end only when they are zeros.
 */
#include "base/duration_text.h"

#include <cstdint>

#include <fmt/format.h>

namespace tamrel::base {

namespace {

// whole, then the fraction of `unit` digits below it without trailing zeros.
std::string WithFraction(std::uint64_t value, std::uint64_t unit) {
  std::string text = std::to_string(value / unit);
  std::uint64_t fraction = value % unit;
  if (fraction == 0) return text;
  int digits = 0;
  for (std::uint64_t u = unit; u > 1; u /= 10) ++digits;
  // Padding to the unit's width keeps leading zeros: 1050000 ns in milliseconds leaves 50000,
  // written 050000 and trimmed to 05, so the text is 1.05.
  std::string tail = fmt::format("{:0{}}", fraction, digits);
  while (!tail.empty() && tail.back() == '0') tail.pop_back();
  return text + "." + tail;
}

}  // namespace

std::string DurationText(std::chrono::nanoseconds duration) {
  std::int64_t ns = duration.count();
  if (ns == 0) return "0s";
  std::string sign = ns < 0 ? "-" : "";
  // The lowest int64 has no positive counterpart, so 1 is added before negating and again after
  // the cast.
  std::uint64_t v = ns < 0 ? static_cast<std::uint64_t>(-(ns + 1)) + 1 : static_cast<std::uint64_t>(ns);
  constexpr std::uint64_t kMicro = 1000, kMilli = 1000 * kMicro, kSecond = 1000 * kMilli;
  if (v < kMicro) return sign + std::to_string(v) + "ns";
  if (v < kMilli) return sign + WithFraction(v, kMicro) + "µs";
  if (v < kSecond) return sign + WithFraction(v, kMilli) + "ms";
  std::uint64_t seconds_part = v % (60 * kSecond);
  std::uint64_t minutes = v / (60 * kSecond);
  // 3723.5 s splits into 62 minutes and 3.5 s, giving 1h2m3.5s; exactly 60 s gives 1m0s.
  std::string text = WithFraction(seconds_part, kSecond) + "s";
  if (minutes == 0) return sign + text;
  std::uint64_t hours = minutes / 60;
  text = std::to_string(minutes % 60) + "m" + text;
  if (hours == 0) return sign + text;
  return sign + std::to_string(hours) + "h" + text;
}

}  // namespace tamrel::base
