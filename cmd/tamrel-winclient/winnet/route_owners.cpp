#include "cmd/tamrel-winclient/winnet/route_owners.h"

#include <nlohmann/json.hpp>

#include "cmd/tamrel-winclient/winnet/guid_text.h"
#include "cmd/tamrel-winclient/winnet/powershell.h"

namespace tamrel::winclient {

namespace {

const base::Error errUnknownRouteInterface =
    base::NewError("legacy/unknown route interface ownership; recovery state retained");

}  // namespace

std::string winRouteOwnersScript(const std::map<std::string, std::string>& owners) {
  return psOperationLine("route-owners") + "$owners = ConvertFrom-Json " + psJSONLiteral(nlohmann::json(owners)) +
         "\n"
         "Get-NetAdapter -IncludeHidden -ErrorAction Stop | ForEach-Object { "
         "$expected = $owners.([string]$_.ifIndex); "
         "if ($null -ne $expected -and (-not $_.InterfaceGuid -or ([guid]$_.InterfaceGuid) -ne [guid]$expected)) "
         "{ throw 'adapter ownership changed' } }\n";
}

base::Error validateWinRouteOwners(const WinRunState& state, const std::vector<ownedWinRoute>& routes) {
  std::map<std::string, std::string> owners;
  for (const ownedWinRoute& route : routes) {
    std::string_view recorded;
    if (route.Index == state.AdapterIndex) {
      recorded = state.AdapterGUID;
    } else if (route.Index == state.PinNetwork.Index) {
      recorded = state.PinNetwork.Interface;
    } else {
      return errUnknownRouteInterface;
    }
    auto canonical = canonicalWinAdapterGUID(recorded);
    if (!canonical) return canonical.error();
    owners[std::to_string(route.Index)] = std::move(*canonical);
  }
  return runPSBudget(winRouteOwnersScript(owners), nullptr, psScriptBudget);
}

}  // namespace tamrel::winclient
