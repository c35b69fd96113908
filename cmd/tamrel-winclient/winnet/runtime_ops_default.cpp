#include "cmd/tamrel-winclient/session/run_state_store.h"
#include "cmd/tamrel-winclient/winnet/dns_restore.h"
#include "cmd/tamrel-winclient/winnet/network_identity.h"
#include "cmd/tamrel-winclient/winnet/route_owners.h"
#include "cmd/tamrel-winclient/winnet/route_scripts.h"
#include "cmd/tamrel-winclient/winnet/runtime_ops.h"
#include "cmd/tamrel-winclient/winnet/setup_ops.h"

namespace tamrel::winclient {

winRuntimeOps defaultWinRuntimeOps() {
  winRuntimeOps ops;
  ops.save = [](const std::string& dir, const WinRunState& state) { return SaveWinRunState(dir, state); };
  ops.remove = [](const std::string& dir) { return RemoveWinRunState(dir); };
  ops.setup = runWinSetupCommand;
  ops.createRoute = createWinRoute;
  ops.routePresent = winRoutePresent;
  ops.deleteRoute = deleteWinRoute;
  ops.validateAdapter = validateWinAdapterRecord;
  ops.validateRouteOwners = validateWinRouteOwners;
  ops.restoreDNS = restoreWinIPv4DNS;
  ops.flushDNS = flushWinDNS;
  ops.network = currentNetworkIdentity;
  ops.inspectRoutes = inspectWinRoutes;
  ops.routeConflicts = inspectWinRouteConflicts;
  ops.createRoutes = createWinRoutes;
  ops.deleteRoutes = deleteWinRoutes;
  return ops;
}

}  // namespace tamrel::winclient
