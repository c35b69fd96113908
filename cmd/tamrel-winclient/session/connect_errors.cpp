/*
 * Defines each sentinel once, so that base::Is can match the object and not its text. The values
 * are set by calls at namespace scope, so a static initializer in another source file must not
 * rely on them being ready.
 */
#include "cmd/tamrel-winclient/session/connect_errors.h"

namespace tamrel::winclient {

const base::Error errConnectCancelled = base::NewError("connect cancelled by user or service");
const base::Error errNetworkChanged = base::NewError("physical network changed; old network restored before reconnect");
const base::Error errNetworkProbe = base::NewError("physical network identity probe failed");
const base::Error errWinEndpointPinChanged = base::NewError("outer endpoint needs a different route pin");
// canRetryWinAttempt tests for this one first, so it bars a retry even beside a restored mark.
const base::Error errWinRecoveryIncomplete = base::NewError("network restoration incomplete (class=recovery)");
const base::Error errWinStatsPublish = base::NewError("Windows session state publication failed");
const base::Error errWinMonitor = base::NewError("Windows network monitor failed");
const base::Error errWinRouteSync = base::NewError("Windows exemption route sync failed");
const base::Error errWinDisconnect = base::NewError("owner disconnect requested");
const base::Error errWinRouteConflict = base::NewError("route ownership conflict; existing route not changed");
const base::Error errWinDeviceReleaseTimeout = base::NewError("device release timed out (class=recovery-timeout)");

}  // namespace tamrel::winclient
