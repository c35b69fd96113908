// The "crash-reporting" command: shows the preference or turns it on or off.
#pragma once

#include <cstdio>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"

namespace tamrel::winclient {

// action, trimmed and lower-cased: empty shows the preference, "on" and
// "off" record it, anything else is a configuration error and records
// nothing. Failures come back classified.
base::Error runCrashReporting(std::string_view dir, std::string_view action, bool wantJSON, std::FILE* out,
                              const base::Clock& clock = base::RealClock());

}  // namespace tamrel::winclient
