#include "cmd/tamrel-winclient/backgroundservice/restore_check.h"

#include <unistd.h>

#include <utility>

#include "cmd/tamrel-winclient/clientcore/logging.h"
#include "cmd/tamrel-winclient/session/connect_errors.h"
#include "cmd/tamrel-winclient/session/run_state_store.h"
#include "cmd/tamrel-winclient/winnet/process_identity.h"
#include "cmd/tamrel-winclient/winnet/state_dir_lock.h"

namespace tamrel::winclient {

namespace {

// Whether the record still belongs to a running process other than the run
// this service has just joined. An owner whose identity cannot be read is
// taken for alive: its network may still be in use.
bool ownedByLiveProcess(const WinRunState& record, bool joined, const winOwnerJudge& judge) {
  if (record.PID == 0 || judge(record) == winOwnerVerdict::dead) return false;
  const bool joinedOwnRun = joined && record.PID == getpid() && processMatchesState(record);
  return !joinedOwnRun;
}

}  // namespace

base::Error confirmServiceRestored(std::string_view stateDir, bool joined, bool clearIdleError,
                                   const winOwnerJudge& judge) {
  auto unlock = lockWinStateDir(stateDir);
  if (!unlock) return unlock.error();
  heldStateDirLock held(std::move(*unlock));

  auto loaded = LoadWinRunState(stateDir);
  if (!loaded) return loaded.error();
  if (!*loaded) return {};
  const WinRunState& record = **loaded;

  if (ownedByLiveProcess(record, joined, judge)) return errWinRecoveryIncomplete;
  if (record.NetworkRestored) return RemoveWinRunState(stateDir);
  // A failed connect that changed nothing leaves this marker for the front
  // end to show; only a disconnect clears it.
  if (isWinFailureMarker(record)) return clearIdleError ? RemoveWinRunState(stateDir) : base::Error{};
  return errWinRecoveryIncomplete;
}

void reportConnectionFailure(std::string_view stateDir, const base::Error& err) {
  auto unlock = lockWinStateDir(stateDir);
  if (!unlock) {
    logf("tamrel/service: 无法取得状态写锁，保留现有状态");
    return;
  }
  heldStateDirLock held(std::move(*unlock));

  // An unreadable record is left for the restoration check to judge.
  auto loaded = LoadWinRunState(stateDir);
  if (!loaded) return;
  // Another process's record describes that process's run, not this failure.
  if (*loaded && (*loaded)->PID != 0 && (*loaded)->PID != getpid()) return;
  if (SaveWinRunState(stateDir, MergeWinErrorState(*loaded, err.Message()))) {
    logf("tamrel/service: 无法写回连接失败状态");
  }
}

}  // namespace tamrel::winclient
