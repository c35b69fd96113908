// The service's two looks at the run-state record, both under the state
// directory's lifecycle lock: whether the network is back after a run (or
// with no run at all), and writing a run's failure into the record for the
// front end to read.
#pragma once

#include <string_view>

#include "base/error.h"
#include "cmd/tamrel-winclient/winnet/owner_liveness.h"

namespace tamrel::winclient {

// Empty when restored: no record; a record with "network_restored" (then
// deleted); a failure marker (deleted with clearIdleError, else kept).
// errWinRecoveryIncomplete for a record of a live owner (unless joined and
// that owner is this very process) or any other record; a lock, load or
// deletion failure as it is. A recorded owner counts as live unless
// judge finds it dead.
base::Error confirmServiceRestored(std::string_view stateDir, bool joined, bool clearIdleError,
                                   const winOwnerJudge& judge = [](const WinRunState& record) {
                                     return judgeWinOwner(record);
                                   });

// Records err's text as state "error" in the record (or a new failure
// marker), unless the record belongs to another process; failures are
// logged, never returned.
void reportConnectionFailure(std::string_view stateDir, const base::Error& err);

}  // namespace tamrel::winclient
