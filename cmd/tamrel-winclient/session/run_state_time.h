// The times of the run-state file: RFC 3339 in the local time zone, so that
// a person reading the file sees the clock on the wall.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace tamrel::winclient {

// "2026-12-31T18:35:29.5+02:00": up to nine fraction digits, trailing zeros
// dropped; "Z" where the local offset is zero. The zero time is
// "0001-01-01T00:00:00Z". An offset that is not a whole number of minutes
// (old local mean times) cannot be written in RFC 3339, so such a time is
// written in UTC instead of shifting the instant.
std::string formatWinStateTime(base::WallTime time);

// Any RFC 3339 time with an offset or "Z"; none for anything else.
std::optional<base::WallTime> parseWinStateTime(std::string_view text);

}  // namespace tamrel::winclient
