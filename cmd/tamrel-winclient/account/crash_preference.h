// Whether crash reports are sent: "crash-reporting.json" in the state
// directory. On from installation until the user turns it off; a file that
// cannot be read or decoded turns it back on, so a damaged file never
// silences reports the user did not refuse.
#pragma once

#include <string_view>

#include "base/clock.h"
#include "base/error.h"

namespace tamrel::winclient {

inline constexpr std::string_view crashReportingFileName = "crash-reporting.json";

struct CrashReportingPrefs {
  bool Enabled = false;
  base::WallTime UpdatedAt{};
};

// True unless the file decodes; then its "enabled" value (false when the
// key is missing).
bool crashReportingEnabled(std::string_view dir);

// Records enabled with clock's wall time, creating the directory first.
// Failures come back classified as internal ones naming the step.
base::Error saveCrashReportingPrefs(std::string_view dir, bool enabled,
                                    const base::Clock& clock = base::RealClock());

}  // namespace tamrel::winclient
