#include "cmd/tamrel-winclient/winnet/recovery.h"

#include "cmd/tamrel-winclient/session/run_state.h"
#include "cmd/tamrel-winclient/session/run_state_store.h"
#include "cmd/tamrel-winclient/winnet/runtime.h"

namespace tamrel::winclient {

base::Error recoverWinStateWith(std::string_view dir, const WinRunState& state, const winRuntimeOps& ops) {
  if (!winRunStateListsChanges(state)) return RemoveWinRunState(dir);
  if (!state.NetworkRestored && state.AdapterGUID.empty()) {
    // Without the adapter's identity the routes cannot be proved ours; a
    // broad deletion could take another program's routes.
    return base::NewError("legacy recovery ownership unknown; state retained without broad route deletion");
  }
  winRuntime runtime;
  runtime.dir = std::string(dir);
  runtime.st = state;
  runtime.ops = ops;
  return runtime.cleanup();
}

base::Error recoverWinState(std::string_view dir, const WinRunState& state) {
  return recoverWinStateWith(dir, state, defaultWinRuntimeOps());
}

}  // namespace tamrel::winclient
