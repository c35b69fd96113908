// The sentinel errors of the connect road, tested by identity through any
// wrapping: what the attempt, the owned session, the route runtime and the
// teardown raise, and what decides whether a failed attempt may be repeated.
#pragma once

#include "base/error.h"

namespace tamrel::winclient {

extern const base::Error errConnectCancelled;         // "connect cancelled by user or service"
extern const base::Error errNetworkChanged;           // "physical network changed; old network restored before reconnect"
extern const base::Error errNetworkProbe;             // "physical network identity probe failed"
extern const base::Error errWinEndpointPinChanged;    // "outer endpoint needs a different route pin"
extern const base::Error errWinRecoveryIncomplete;    // "network restoration incomplete (class=recovery)"
extern const base::Error errWinStatsPublish;          // "Windows session state publication failed"
extern const base::Error errWinMonitor;               // "Windows network monitor failed"
extern const base::Error errWinRouteSync;             // "Windows exemption route sync failed"
extern const base::Error errWinDisconnect;            // "owner disconnect requested"
extern const base::Error errWinRouteConflict;         // "route ownership conflict; existing route not changed"
extern const base::Error errWinDeviceReleaseTimeout;  // "device release timed out (class=recovery-timeout)"

}  // namespace tamrel::winclient
