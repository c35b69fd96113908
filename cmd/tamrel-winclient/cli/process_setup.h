// What the command line sets up for the whole process before a mode runs:
// the endpoints that come from a flag or else the environment, and the
// crash handler.
#pragma once

#include <string>
#include <string_view>

namespace tamrel::winclient {

inline constexpr std::string_view crashReportURLEnvironmentVariable = "TAMREL_CRASH_REPORT_URL";
inline constexpr std::string_view updateCheckURLEnvironmentVariable = "TAMREL_UPDATE_CHECK_URL";

// flag unless it is empty, else the environment variable (empty when unset).
std::string flagOrEnvironment(std::string_view flag, std::string_view variable);

// Installs the process's crash handler as this client reports crashes:
// reportURL empty means spool only.
void installClientCrashHandler(std::string reportURL, std::string userRef);

}  // namespace tamrel::winclient
