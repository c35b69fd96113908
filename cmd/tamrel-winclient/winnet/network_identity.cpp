#include "cmd/tamrel-winclient/winnet/network_identity.h"

#include <openssl/sha.h>

#include <algorithm>

#include "base/encoding.h"
#include "cmd/tamrel-winclient/winnet/powershell.h"
#include "cmd/tamrel-winclient/winnet/ps_decode.h"

namespace tamrel::winclient {

namespace {

const base::Error errIncompleteIdentity = base::NewError("incomplete physical network identity");

// Missing neighbours, addresses or default routes are answers here, not
// failures: the script turns them into its own verdicts (or the client into
// an incomplete identity) instead of a cmdlet's "not found".
constexpr std::string_view kProbeBody = R"ps($candidates = @(Get-NetRoute -AddressFamily IPv4 -DestinationPrefix '0.0.0.0/0' -PolicyStore ActiveStore -ErrorAction SilentlyContinue | Where-Object { $_.NextHop -ne '0.0.0.0' } | ForEach-Object {
  $route = $_
  $ipInterface = Get-NetIPInterface -AddressFamily IPv4 -InterfaceIndex $route.InterfaceIndex
  if ($ipInterface.ConnectionState -eq 'Connected') {
    [pscustomobject]@{ Gateway = [string]$route.NextHop; Index = [int]$route.InterfaceIndex; Cost = [int]$route.RouteMetric + [int]$ipInterface.InterfaceMetric }
  }
} | Sort-Object -Property Cost)

if ($candidates.Count -eq 0) { throw 'no default' }
if ($candidates.Count -ge 2 -and $candidates[0].Cost -eq $candidates[1].Cost -and ($candidates[0].Index -ne $candidates[1].Index -or $candidates[0].Gateway -ne $candidates[1].Gateway)) { throw 'ambiguous default' }
$chosen = $candidates[0]
$adapter = Get-NetAdapter -IncludeHidden | Where-Object { $_.ifIndex -eq $chosen.Index } | Select-Object -First 1
$neighbours = @(Get-NetNeighbor -AddressFamily IPv4 -InterfaceIndex $chosen.Index -ErrorAction SilentlyContinue | Where-Object { $_.IPAddress -eq $chosen.Gateway -and $_.LinkLayerAddress -and $_.LinkLayerAddress -ne '00-00-00-00-00-00' })
if ($neighbours.Count -eq 0) { throw 'unresolved gateway' }
$profiles = @(Get-NetConnectionProfile -InterfaceIndex $chosen.Index -ErrorAction SilentlyContinue | ForEach-Object { [string]$_.Name + '|' + [string]$_.NetworkCategory }) -join ','
$addresses = @(Get-NetIPAddress -AddressFamily IPv4 -InterfaceIndex $chosen.Index -ErrorAction SilentlyContinue | ForEach-Object { [string]$_.IPAddress + '/' + [string]$_.PrefixLength })
[pscustomobject]@{ Gateway = $chosen.Gateway; Index = $chosen.Index; GUID = [string]$adapter.InterfaceGuid; MAC = [string]$adapter.MacAddress; Neighbour = [string]$neighbours[0].LinkLayerAddress; Profile = $profiles; Addresses = $addresses } | ConvertTo-Json -Compress
)ps";

}  // namespace

std::string networkIdentityScript() { return psOperationLine("network-identity") + std::string(kProbeBody); }

base::Result<networkProbeOutput> decodeNetworkProbeOutput(const nlohmann::json& output) {
  networkProbeOutput probe;
  for (auto [name, field] : {std::pair{"Gateway", &probe.Gateway}, std::pair{"GUID", &probe.GUID},
                             std::pair{"MAC", &probe.MAC}, std::pair{"Neighbour", &probe.Neighbour},
                             std::pair{"Profile", &probe.Profile}}) {
    auto text = psTextField(output, name);
    if (!text) return base::Fail(text.error());
    *field = std::move(*text);
  }
  auto index = psIntegerField(output, "Index");
  if (!index) return base::Fail(index.error());
  probe.Index = *index;
  auto addresses = psTextListField(output, "Addresses");
  if (!addresses) return base::Fail(addresses.error());
  probe.Addresses = std::move(*addresses);
  return probe;
}

base::Result<networkIdentity> networkIdentityFromProbe(networkProbeOutput probe) {
  if (probe.Index <= 0 || probe.GUID.empty() || probe.Gateway.empty() || probe.Neighbour.empty() ||
      probe.Addresses.empty()) {
    return base::Fail(errIncompleteIdentity);
  }
  // The system lists addresses in no fixed order; only the set of them is
  // part of the network.
  std::sort(probe.Addresses.begin(), probe.Addresses.end());
  std::string joined;
  for (const std::string& address : probe.Addresses) {
    if (!joined.empty()) joined += ',';
    joined += address;
  }
  const std::string material = probe.MAC + "|" + probe.Neighbour + "|" + probe.Profile + "|" + joined;
  return networkIdentity{.Gateway = probe.Gateway,
                         .Interface = probe.GUID,
                         .Index = probe.Index,
                         .Fingerprint = networkFingerprint(material)};
}

std::string networkFingerprint(std::string_view material) {
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(material.data()), material.size(), digest);
  return base::HexEncode(digest);
}

base::Result<networkIdentity> currentNetworkIdentity() {
  nlohmann::json output;
  if (base::Error err = runPSBudget(networkIdentityScript(), &output, psProbeBudget)) return base::Fail(err);
  auto probe = decodeNetworkProbeOutput(output);
  if (!probe) return base::Fail(probe.error());
  return networkIdentityFromProbe(std::move(*probe));
}

}  // namespace tamrel::winclient
