// The "status" command: what the run-state record of a state directory
// says, and whether its owner is still running.
#pragma once

#include <cstdio>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "cmd/tamrel-winclient/session/run_state.h"

namespace tamrel::winclient {

// The status data of a record: its 14 keys ("transport" only for a live
// running session with an ID and a virtual IP, else empty).
nlohmann::json winStatusData(bool running, const WinRunState& state);

// Prints the status of stateDir on out, as one JSON envelope line with
// wantJSON, else as labelled lines in the display language. A stale record
// is no failure; a record that cannot be read is an internal failure.
base::Error runStatusCommand(std::string_view stateDir, bool wantJSON, std::FILE* out);

}  // namespace tamrel::winclient
