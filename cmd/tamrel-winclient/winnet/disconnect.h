// The disconnect procedure of the disconnect and uninstall-recovery
// commands: ask a live owner to stop, and restore what a dead one left, under
// the state directory's lifecycle lock. Every refusal leaves the network as
// it is.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "cmd/tamrel-winclient/session/run_state.h"
#include "cmd/tamrel-winclient/winnet/owner_liveness.h"

namespace tamrel::winclient {

struct winDisconnectOps {
  winOwnerJudge judge;
  // Asks the live owner of the record to stop (requestWinStop).
  std::function<base::Error(std::string_view dir, const WinRunState& owner)> requestStop;
  // Takes the lifecycle lock (lockWinStateDir); gives its release.
  std::function<base::Result<std::function<void()>>(std::string_view dir)> lock;
  std::function<base::Result<std::optional<WinRunState>>(std::string_view dir)> load;
  // Restores what the record lists (recoverWinState).
  std::function<base::Error(std::string_view dir, const WinRunState& record)> recover;
};

// What the disconnect and uninstall-recovery commands run with: the owner
// judged by judgeWinOwner, asked to stop by requestWinStop with its 10 s
// grace, the lifecycle lock, the run-state file and recoverWinState.
winDisconnectOps defaultWinDisconnectOps();

// The PID of the owner that was asked to stop, 0 when none was. With
// recoveryOnly a live owner is never asked.
base::Result<int> disconnectWinWith(std::string_view dir, bool recoveryOnly, const winDisconnectOps& ops);

}  // namespace tamrel::winclient
