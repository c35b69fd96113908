#include "cmd/tamrel-winclient/session/run_state_time.h"

#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>

#include "cmd/tamrel-winclient/control/member_session_time.h"

namespace tamrel::winclient {

namespace {

using namespace std::chrono;

constexpr std::string_view kZeroTimeText = "0001-01-01T00:00:00Z";

// The local zone's offset from UTC at that instant, in seconds.
long localOffsetSeconds(std::int64_t unixSeconds) {
  time_t at = static_cast<time_t>(unixSeconds);
  struct tm local {};
  if (localtime_r(&at, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

std::string offsetText(long offset) {
  if (offset == 0) return "Z";
  long minutes = std::labs(offset) / 60;
  return fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

}  // namespace

std::string formatWinStateTime(base::WallTime time) {
  if (time == base::WallTime{}) return std::string(kZeroTimeText);
  nanoseconds sinceEpoch = duration_cast<nanoseconds>(time.time_since_epoch());
  seconds wholeSeconds = floor<seconds>(sinceEpoch);
  std::int64_t fraction = (sinceEpoch - wholeSeconds).count();

  long offset = localOffsetSeconds(wholeSeconds.count());
  if (offset % 60 != 0) offset = 0;
  seconds local = wholeSeconds + seconds(offset);
  sys_days day = floor<days>(sys_seconds(local));
  year_month_day date(day);
  hh_mm_ss<seconds> clock(local - day.time_since_epoch());

  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                 static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                 clock.hours().count(), clock.minutes().count(), clock.seconds().count());
  if (fraction != 0) {
    std::string fractionText = fmt::format("{:09}", fraction);
    fractionText.erase(fractionText.find_last_not_of('0') + 1);
    text += "." + fractionText;
  }
  return text + offsetText(offset);
}

std::optional<base::WallTime> parseWinStateTime(std::string_view text) { return parseIssuedAt(text); }

}  // namespace tamrel::winclient
