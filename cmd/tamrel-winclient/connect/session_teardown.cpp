// The end of every owned session once it may have changed the network: the
// restoration, bounded in time, and the classification of the result for
// the chain's retry decision.
#include "cmd/tamrel-winclient/clientcore/logging.h"
#include "cmd/tamrel-winclient/connect/owned_session_run.h"
#include "cmd/tamrel-winclient/session/attempt_retry.h"
#include "cmd/tamrel-winclient/session/bridge_snapshot.h"
#include "cmd/tamrel-winclient/session/connect_errors.h"
#include "cmd/tamrel-winclient/winnet/recovery_error.h"

namespace tamrel::winclient {

base::Error ownedWinSessionRun::teardown(base::Error err) {
  {
    const winBridgeSnapshot snap = sessionSnapshot(*in.bridge);
    in.diagnostic.cleanup("pending", err, &snap, counts.get());
  }
  const bool stopAskedBefore = rt.stopRequested();

  base::Error restoration = rt.cleanupUntilSafe(
      releaseOperation(),
      [this](std::chrono::steady_clock::time_point deadline) { return ticker.waitNext(deadline); });
  if (restoration) {
    logf("tamrel/winclient: 网络归位未确认，保留恢复库存");
    in.diagnostic.cleanup("incomplete", err, nullptr, counts.get());
    return finishWinSessionError(err, restoration);
  }
  in.diagnostic.cleanup("confirmed", err, nullptr, counts.get());

  base::Error result = finishWinSessionError(err, {});
  const bool restorable = base::Is(result, errNetworkChanged) || base::Is(result, errNetworkProbe) ||
                          base::Is(result, errWinEndpointPinChanged);
  if (!restorable) return result;
  // Asked again: a stop may have come while the network was put back.
  if (!stopAskedBefore && !rt.stopRequested()) return restoredRetry(std::move(result));
  return errConnectCancelled;
}

}  // namespace tamrel::winclient
