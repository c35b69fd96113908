#include "cmd/tamrel-winclient/session/run_state.h"

namespace tamrel::winclient {

WinRunState MergeWinErrorState(const std::optional<WinRunState>& existing, std::string_view reason,
                               const base::Clock& clock) {
  WinRunState merged = existing.value_or(WinRunState{});
  merged.State = std::string(winStateError);
  merged.Reason = std::string(reason);
  merged.UpdatedAt = clock.WallNow();
  return merged;
}

}  // namespace tamrel::winclient
