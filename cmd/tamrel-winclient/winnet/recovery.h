// Recovery of a run state left behind by an owner that is gone: restore
// what the record proves this client changed, and never touch what it
// cannot prove it owns.
#pragma once

#include <string_view>

#include "base/error.h"
#include "cmd/tamrel-winclient/session/run_state.h"
#include "cmd/tamrel-winclient/winnet/runtime_ops.h"

namespace tamrel::winclient {

// A record with nothing to undo is removed; one that is restored already or
// names its adapter is restored through the default operations (the device
// went with its process, so none is released); any other record is kept.
base::Error recoverWinState(std::string_view dir, const WinRunState& state);

// recoverWinState through ops.
base::Error recoverWinStateWith(std::string_view dir, const WinRunState& state, const winRuntimeOps& ops);

}  // namespace tamrel::winclient
