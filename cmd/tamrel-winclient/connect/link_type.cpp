#include "cmd/tamrel-winclient/connect/link_type.h"

#include <initializer_list>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "cmd/tamrel-winclient/winnet/powershell.h"

namespace tamrel::winclient {

namespace {

// Two default routes of equal cost leave the link unknown rather than
// guessed.
constexpr std::string_view kLinkTypeBody = R"ps($candidates = @(Get-NetRoute -AddressFamily IPv4 -DestinationPrefix '0.0.0.0/0' -PolicyStore ActiveStore -ErrorAction SilentlyContinue | Where-Object { $_.NextHop -ne '0.0.0.0' } | ForEach-Object {
  $route = $_
  $ipInterface = Get-NetIPInterface -AddressFamily IPv4 -InterfaceIndex $route.InterfaceIndex
  if ($ipInterface.ConnectionState -eq 'Connected') {
    [pscustomobject]@{ Index = [int]$route.InterfaceIndex; Cost = [int]$route.RouteMetric + [int]$ipInterface.InterfaceMetric }
  }
} | Sort-Object -Property Cost)

if ($candidates.Count -eq 0) { throw 'no default' }
if ($candidates.Count -ge 2 -and $candidates[0].Cost -eq $candidates[1].Cost) { throw 'ambiguous default' }
$adapter = Get-NetAdapter -IncludeHidden | Where-Object { $_.ifIndex -eq $candidates[0].Index } | Select-Object -First 1
if ($null -eq $adapter) { throw 'no adapter' }
if ($adapter.Virtual) { $medium = '' } else { $medium = [string]$adapter.NdisPhysicalMedium + ' ' + [string]$adapter.PhysicalMediaType }
$medium | ConvertTo-Json -Compress
)ps";

bool containsAny(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::string linkTypeScript() { return psOperationLine("link-type") + std::string(kLinkTypeBody); }

std::string detectLinkType() {
  nlohmann::json output;
  if (base::Error err = runPSBudget(linkTypeScript(), &output, linkTypeBudget)) return "";
  if (!output.is_string()) return "";
  return linkTypeFromMedium(output.get<std::string>());
}

std::string linkTypeFromMedium(std::string_view medium) {
  const std::string lowered = base::AsciiLower(base::TrimSpace(medium));
  if (containsAny(lowered, {"802.11", "wireless", "无线"})) return std::string(linkTypeWifi);
  if (containsAny(lowered, {"802.3", "ethernet", "以太网", "有线"})) return std::string(linkTypeEthernet);
  return "";
}

}  // namespace tamrel::winclient
