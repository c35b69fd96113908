// The update check an attempt starts in the background: it only logs and
// tells the update-notice hook, and it may outlive the attempt and the run.
#pragma once

#include <string>
#include <string_view>

namespace tamrel::winclient {

// The client's platform word for the update-check endpoint.
inline constexpr std::string_view updatePlatform = "windows";

// One check of checkURL on a lingering task; the caller never waits.
void startUpdateCheck(std::string checkURL);

// The check itself, run on the caller's task.
void runUpdateCheck(const std::string& checkURL);

}  // namespace tamrel::winclient
