// The operations the stand-in "powershell.exe" knows, one per script the
// product builds, named by the word of the script's first comment line.
#pragma once

#include "platform/winhost/ps_script.h"

namespace tamrel::platform::winhost {

// The physical network's identity probe ("network-identity"), the adapter
// recovery snapshot ("adapter-snapshot"), the DNS restoration
// ("dns-restore") and the route-owner check ("route-owners").
PsReply NetworkIdentityOperation(PsRun& run);
PsReply AdapterSnapshotOperation(PsRun& run);
PsReply DNSRestoreOperation(PsRun& run);
PsReply RouteOwnersOperation(PsRun& run);

// The default route adapter's medium ("link-type").
PsReply LinkTypeOperation(PsRun& run);

// The route scripts: inspection of owned routes ("routes-inspect"), of taken
// places ("routes-conflicts"), creation ("routes-create"), deletion of a
// chunk ("routes-delete"), and the single-route presence test
// ("route-present") and deletion ("route-delete").
PsReply RoutesInspectOperation(PsRun& run);
PsReply RoutesConflictsOperation(PsRun& run);
PsReply RoutesCreateOperation(PsRun& run);
PsReply RoutesDeleteOperation(PsRun& run);
PsReply RoutePresentOperation(PsRun& run);
PsReply RouteDeleteOperation(PsRun& run);

}  // namespace tamrel::platform::winhost
