// The program's front door: the first argument chooses the mode, and a
// failure that escapes a mode is reported as a crash and ends in exit 1.
#pragma once

#include <string>
#include <vector>

#include "cmd/tamrel-winclient/cli/legacy_mode.h"

namespace tamrel::winclient {

inline constexpr int unknownCommandExitCode = 2;

// programName is argv[0]; arguments are the rest. Gives the exit code.
int runMain(const std::string& programName, const std::vector<std::string>& arguments, const guiRunner& runGUI);

}  // namespace tamrel::winclient
