#include "cmd/tamrel-winclient/winnet/disconnect.h"

#include "cmd/tamrel-winclient/session/run_state_store.h"
#include "cmd/tamrel-winclient/winnet/recovery.h"
#include "cmd/tamrel-winclient/winnet/state_dir_lock.h"
#include "cmd/tamrel-winclient/winnet/stop_request.h"

namespace tamrel::winclient {

winDisconnectOps defaultWinDisconnectOps() {
  return winDisconnectOps{
      .judge = [](const WinRunState& record) { return judgeWinOwner(record); },
      .requestStop = [](std::string_view dir, const WinRunState& owner) { return requestWinStop(dir, owner); },
      .lock = [](std::string_view dir) { return lockWinStateDir(dir); },
      .load = [](std::string_view dir) { return LoadWinRunState(dir); },
      .recover = [](std::string_view dir, const WinRunState& record) { return recoverWinState(dir, record); },
  };
}

base::Result<int> disconnectWinWith(std::string_view dir, bool recoveryOnly, const winDisconnectOps& ops) {
  base::Result<std::optional<WinRunState>> first = ops.load(dir);
  if (!first) return base::Fail(first.error());

  int stoppedPID = 0;
  const winOwnerVerdict firstVerdict = *first ? ops.judge(**first) : winOwnerVerdict::dead;
  if (firstVerdict != winOwnerVerdict::dead) {
    const WinRunState& owner = **first;
    if (recoveryOnly) return base::Fail(base::NewError("recovery-only mode never signals a live owner"));
    if (firstVerdict == winOwnerVerdict::unverifiable) {
      return base::Fail(base::NewError("live process identity unverified; refusing cleanup"));
    }
    if (base::Error err = ops.requestStop(dir, owner)) return base::Fail(err);
    base::Result<std::optional<WinRunState>> after = ops.load(dir);
    if (!after) return base::Fail(after.error());
    if (!*after || (*after)->OwnerToken != owner.OwnerToken) return owner.PID;
    if (ops.judge(owner) != winOwnerVerdict::dead) {
      return base::Fail(base::NewError("owner still owns the same session; refusing fallback cleanup"));
    }
    stoppedPID = owner.PID;
  }

  base::Result<std::function<void()>> unlock = ops.lock(dir);
  if (!unlock) return base::Fail(unlock.error());
  heldStateDirLock releaseOnEveryWayOut(std::move(*unlock));

  base::Result<std::optional<WinRunState>> locked = ops.load(dir);
  if (!locked) return base::Fail(locked.error());
  if (!*locked) return stoppedPID;
  if (ops.judge(**locked) != winOwnerVerdict::dead) {
    return base::Fail(base::NewError("new live owner prevents fallback cleanup"));
  }
  if (base::Error err = ops.recover(dir, **locked)) return base::Fail(err);
  return stoppedPID;
}

}  // namespace tamrel::winclient
