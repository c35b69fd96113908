// The "issued_at" time of the session file in RFC 3339: written in UTC with
// "Z" and only the fraction digits it needs, read with any offset.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace tamrel::winclient {

// "2026-12-31T16:35:29.5Z": up to nine fraction digits, trailing zeros
// dropped, none for a whole second. The zero time is written as the zero
// time of RFC 3339 readers, "0001-01-01T00:00:00Z".
std::string formatIssuedAt(base::WallTime time);

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm)" with every field in its
// range; none for anything else. "0001-01-01T00:00:00Z" is the zero time,
// and a time beyond what WallTime holds is held at its nearest end.
std::optional<base::WallTime> parseIssuedAt(std::string_view text);

}  // namespace tamrel::winclient
