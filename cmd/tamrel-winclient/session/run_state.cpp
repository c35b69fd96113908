#include "cmd/tamrel-winclient/session/run_state.h"

#include "cmd/tamrel-winclient/clientcore/process_checks.h"

namespace tamrel::winclient {

bool winRunStateListsChanges(const WinRunState& state) {
  return !state.AdapterGUID.empty() || state.AdapterIndex != 0 || !state.OwnedRoutes.empty() || !state.Routes.empty() ||
         !state.ExemptRoutes.empty() || state.DNSChanged || !state.PinServer.empty() || !state.PinGateway.empty();
}

bool isWinFailureMarker(const WinRunState& state) {
  return state.State == winStateError && state.PID == 0 && !winRunStateListsChanges(state);
}

bool recordedOwnerRunning(const WinRunState& state) {
  return processAlive(state.PID) && processMatches(state.PID, state.Exe);
}

WinRunState MergeWinErrorState(const std::optional<WinRunState>& existing, std::string_view reason,
                               const base::Clock& clock) {
  WinRunState merged = existing.value_or(WinRunState{});
  merged.State = std::string(winStateError);
  merged.Reason = std::string(reason);
  merged.UpdatedAt = clock.WallNow();
  return merged;
}

}  // namespace tamrel::winclient
