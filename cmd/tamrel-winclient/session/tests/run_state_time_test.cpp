#include "cmd/tamrel-winclient/session/run_state_time.h"

#include <chrono>

#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/session/tests/scoped_time_zone.h"

namespace tamrel::winclient {
namespace {

using namespace std::chrono;

// 2026-12-31T16:35:29Z
constexpr std::int64_t kInstant = 1798734929;

base::WallTime at(std::int64_t unixSeconds, std::int64_t nanos = 0) {
  return base::WallTime(duration_cast<base::WallTime::duration>(seconds(unixSeconds) + nanoseconds(nanos)));
}

TEST(RunStateTime, WritesTheLocalOffsetAndReadsBackTheSameInstant) {
  struct Case {
    const char* tz;
    base::WallTime time;
    const char* text;
  };
  const Case cases[] = {
      {"UTC0", at(kInstant), "2026-12-31T16:35:29Z"},
      {"XXX-05:30", at(kInstant), "2026-12-31T22:05:29+05:30"},
      {"XXX+03", at(kInstant, 500'000'000), "2026-12-31T13:35:29.5-03:00"},
      // The local date is already the next year.
      {"XXX-08", at(kInstant, 123'456'789), "2027-01-01T00:35:29.123456789+08:00"},
      {"XXX-01", at(-1, 999'000'000), "1970-01-01T00:59:59.999+01:00"},
      // An offset with seconds has no RFC 3339 form; UTC keeps the instant.
      {"LMT-00:09:21", at(kInstant), "2026-12-31T16:35:29Z"},
      {"XXX-05:30", base::WallTime{}, "0001-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    testsupport::ScopedTimeZone zone(c.tz);
    EXPECT_EQ(formatWinStateTime(c.time), c.text);
    EXPECT_EQ(parseWinStateTime(c.text), c.time);
  }
}

TEST(RunStateTime, RefusesTextsThatAreNotRFC3339) {
  for (const char* text : {"", "2026-12-31", "2026-12-31T16:35:29", "2026-12-31 16:35:29Z",
                           "2026-13-01T00:00:00Z", "2026-12-31T16:35:29.Z", "2026-12-31T16:35:29+0530"}) {
    EXPECT_FALSE(parseWinStateTime(text)) << text;
  }
}

}  // namespace
}  // namespace tamrel::winclient
