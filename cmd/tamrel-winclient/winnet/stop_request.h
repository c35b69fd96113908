// The stop-request file through which another process (the disconnect and
// uninstall-recovery commands) asks the live owner of a state directory to
// end its run: "stop-<owner token>" in the directory; its existence is the
// request.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cmd/tamrel-winclient/session/run_state.h"
#include "cmd/tamrel-winclient/winnet/owner_liveness.h"

namespace tamrel::winclient {

// How long an owner is given to stop, and how often it is looked at.
struct winStopTimings {
  std::chrono::nanoseconds grace = std::chrono::seconds(10);
  std::chrono::nanoseconds poll = std::chrono::milliseconds(50);
};

// dir joined with "stop-" + token; "unknown owner request identity" unless
// token is hexadecimal for exactly 16 bytes.
base::Result<std::string> stopRequestPath(std::string_view dir, std::string_view token);

// Whether the owner's stop file is there. A run of the background service
// is stopped through the service's own requests and never looks.
base::Result<bool> winFileStopRequested(std::string_view dir, std::string_view token, bool serviceOwned);

// Asks the owner state records to stop and waits for it to end or give its
// record up; the stop file is gone again however this ends.
base::Error requestWinStop(
    std::string_view dir, const WinRunState& state, const winStopTimings& timings = {},
    const winOwnerJudge& judge = [](const WinRunState& record) { return judgeWinOwner(record); });

}  // namespace tamrel::winclient
