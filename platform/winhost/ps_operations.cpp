/*
 * Maps an operation word to the function that answers it, through one fixed table.
 */
#include "platform/winhost/ps_operations.h"

#include <map>
#include <string>

namespace tamrel::platform::winhost {

const PsOperation* FindPsOperation(std::string_view word) {
  // The table is built on the first call and kept, so returned pointers stay valid between calls.
  // std::less<> lets find take the string_view without making a std::string.
  static const std::map<std::string, PsOperation, std::less<>> operations = {
      {"network-identity", NetworkIdentityOperation},
      {"adapter-snapshot", AdapterSnapshotOperation},
      {"dns-restore", DNSRestoreOperation},
      {"route-owners", RouteOwnersOperation},
      {"link-type", LinkTypeOperation},
      {"routes-inspect", RoutesInspectOperation},
      {"routes-conflicts", RoutesConflictsOperation},
      {"routes-create", RoutesCreateOperation},
      {"routes-delete", RoutesDeleteOperation},
      {"route-present", RoutePresentOperation},
      {"route-delete", RouteDeleteOperation},
  };
  auto found = operations.find(word);
  return found == operations.end() ? nullptr : &found->second;
}

}  // namespace tamrel::platform::winhost
