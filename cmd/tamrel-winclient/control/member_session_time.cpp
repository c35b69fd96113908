/*
 * Converts between WallTime and RFC 3339 text by calendar arithmetic in UTC. Writing splits the
 * nanosecond count into a day and a clock; reading takes fixed columns first, then the optional
 * fraction and the offset, and folds them into Unix seconds. Both directions treat WallTime{} and
 * the year 1 text as the same value, so an unset time survives a round trip.
 */
#include "cmd/tamrel-winclient/control/member_session_time.h"

#include <chrono>
#include <cstdint>

#include <fmt/format.h>

namespace tamrel::winclient {

namespace {

using namespace std::chrono;

constexpr std::string_view kZeroTimeText = "0001-01-01T00:00:00Z";

// Whole seconds since the Unix epoch of the RFC 3339 zero time.
constexpr std::int64_t kZeroTimeUnixSeconds = -62135596800;

constexpr int kMaxFractionDigits = 9;

// Takes exactly count ASCII digits, with no sign or blank. The end is checked first, so a short
// text gives none: at 5 with count 2 needs 7 characters.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool literal(std::string_view text, std::size_t at, char c) { return at < text.size() && text[at] == c; }

base::WallTime clampedWallTime(std::int64_t unixSeconds, std::int64_t nanos) {
  using wallDuration = base::WallTime::duration;
  constexpr std::int64_t kPerSecond = duration_cast<wallDuration>(seconds(1)).count();
  // Division drops the partial second and the further 1 leaves a whole second free, so adding a
  // fraction below one second cannot overflow at either end.
  constexpr std::int64_t kMaxSeconds = wallDuration::max().count() / kPerSecond - 1;
  constexpr std::int64_t kMinSeconds = wallDuration::min().count() / kPerSecond + 1;
  if (unixSeconds > kMaxSeconds) return base::WallTime::max();
  if (unixSeconds < kMinSeconds) return base::WallTime::min();
  return base::WallTime(wallDuration(unixSeconds * kPerSecond) + duration_cast<wallDuration>(nanoseconds(nanos)));
}

}  // namespace

std::string formatIssuedAt(base::WallTime time) {
  // WallTime{} has a count of zero, which the arithmetic below would print as 1970-01-01, so it is
  // caught first.
  if (time == base::WallTime{}) return std::string(kZeroTimeText);
  auto nanosSinceEpoch = duration_cast<nanoseconds>(time.time_since_epoch());
  // floor rounds towards the past, which keeps the clock from going negative before 1970: -1 ns is
  // 1969-12-31 at 23:59:59.999999999.
  sys_days day = floor<days>(sys_time<nanoseconds>(nanosSinceEpoch));
  year_month_day date(day);
  hh_mm_ss<nanoseconds> clock(nanosSinceEpoch - day.time_since_epoch());
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                 static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                 clock.hours().count(), clock.minutes().count(), clock.seconds().count());
  if (std::int64_t fraction = clock.subseconds().count(); fraction != 0) {
    // Padding to nine digits keeps leading zeros: 5000000 ns becomes "005000000", then "005". As
    // the fraction is not zero, a digit is always left.
    std::string fractionText = fmt::format("{:09}", fraction);
    fractionText.erase(fractionText.find_last_not_of('0') + 1);
    text += "." + fractionText;
  }
  return text + "Z";
}

std::optional<base::WallTime> parseIssuedAt(std::string_view text) {
  auto yearValue = digits(text, 0, 4);
  auto monthValue = digits(text, 5, 2);
  auto dayValue = digits(text, 8, 2);
  auto hourValue = digits(text, 11, 2);
  auto minuteValue = digits(text, 14, 2);
  auto secondValue = digits(text, 17, 2);
  if (!yearValue || !monthValue || !dayValue || !hourValue || !minuteValue || !secondValue) return std::nullopt;
  if (!literal(text, 4, '-') || !literal(text, 7, '-') || !literal(text, 10, 'T') || !literal(text, 13, ':') ||
      !literal(text, 16, ':')) {
    return std::nullopt;
  }
  year_month_day date{year(*yearValue), month(static_cast<unsigned>(*monthValue)),
                      day(static_cast<unsigned>(*dayValue))};
  // ok() refuses days such as February 30; a leap second written as 60 is refused too.
  if (!date.ok() || *hourValue > 23 || *minuteValue > 59 || *secondValue > 59) return std::nullopt;

  std::size_t at = 19;
  std::int64_t nanos = 0;
  if (literal(text, at, '.')) {
    std::size_t first = ++at;
    int kept = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // Digits after the ninth are read but dropped, not rounded.
      if (kept < kMaxFractionDigits) {
        nanos = nanos * 10 + (text[at] - '0');
        ++kept;
      }
      ++at;
    }
    if (at == first) return std::nullopt;
    // Scales a short fraction to nanoseconds: ".5" has kept 1 digit and is multiplied by ten eight
    // times, giving 500000000.
    for (; kept < kMaxFractionDigits; ++kept) nanos *= 10;
  }

  std::int64_t offsetSeconds = 0;
  if (literal(text, at, 'Z')) {
    ++at;
  } else if (literal(text, at, '+') || literal(text, at, '-')) {
    int sign = text[at] == '-' ? -1 : 1;
    auto offsetHours = digits(text, at + 1, 2);
    auto offsetMinutes = digits(text, at + 4, 2);
    if (!offsetHours || !offsetMinutes || !literal(text, at + 3, ':') || *offsetHours > 23 || *offsetMinutes > 59) {
      return std::nullopt;
    }
    offsetSeconds = sign * (*offsetHours * 3600 + *offsetMinutes * 60);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;

  // Local time minus its offset is UTC: 20:00:01+08:00 takes off 28800 seconds and gives
  // 12:00:01Z.
  std::int64_t unixSeconds = sys_days(date).time_since_epoch().count() * std::int64_t{86400} + *hourValue * 3600 +
                             *minuteValue * 60 + *secondValue - offsetSeconds;
  // Tested before the clamp, which would turn year 1 into WallTime::min() if that lies outside the
  // range. The comparison is in UTC, so the same instant written with an offset matches as well.
  if (unixSeconds == kZeroTimeUnixSeconds && nanos == 0) return base::WallTime{};
  return clampedWallTime(unixSeconds, nanos);
}

}  // namespace tamrel::winclient
