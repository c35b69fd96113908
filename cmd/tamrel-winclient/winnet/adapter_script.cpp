/*
 * Builds the PowerShell text that finds an adapter by its GUID and reads its DNS settings, and
 * decodes the JSON such a script prints. The script's reader looks the adapter up again after its
 * queries and throws if the interface index has changed, so settings of an adapter that took over
 * the index are not reported. The property names it emits must match those the decoder asks for.
 */
#include "cmd/tamrel-winclient/winnet/adapter_script.h"

#include "cmd/tamrel-winclient/winnet/powershell.h"
#include "cmd/tamrel-winclient/winnet/ps_decode.h"

namespace tamrel::winclient {

namespace {

// Each function ends with a blank line: powershell.exe reading its commands
// from standard input runs a multi-line statement only once a blank line
// closes it.
constexpr std::string_view kAdapterFunctions = R"ps(function Find-TamrelAdapter {
  $found = @(Get-NetAdapter -IncludeHidden -ErrorAction Stop | Where-Object { $_.InterfaceGuid -and ([guid]$_.InterfaceGuid) -eq $guid })
  if ($found.Count -gt 1) { throw 'adapter ownership changed' }
  if ($found.Count -eq 0) { $null } elseif ($found[0].ifIndex -le 0) { throw 'adapter identity unavailable' } else { $found[0] }
}

function Read-TamrelAdapterDNS($adapter) {
  $settings = Get-Item -LiteralPath $key -ErrorAction Stop
  $entries = @(Get-DnsClientServerAddress -InterfaceIndex $adapter.ifIndex -AddressFamily IPv4 -ErrorAction Stop)
  if ($entries.Count -ne 1) { throw 'adapter identity unavailable' }
  $again = Find-TamrelAdapter
  if ($null -eq $again -or $again.ifIndex -ne $adapter.ifIndex) { throw 'adapter ownership changed' }
  [pscustomobject]@{ Index = [int]$adapter.ifIndex; Name = [string]$adapter.Name; StaticDNS = [string]$settings.GetValue('NameServer', ''); Effective = @($entries[0].ServerAddresses | Where-Object { $_ }) }
}

)ps";

}  // namespace

// The functions use $guid and $key without taking them as parameters, so both assignments must be
// in the script before either function is called.
std::string adapterScriptPreamble(std::string_view canonicalGUID) {
  std::string preamble = "$guid = [guid]" + psQuote(canonicalGUID) + "\n";
  // ToString('B') puts the GUID in braces, the form in which the subkeys under Interfaces are
  // named.
  preamble += R"ps($key = 'HKLM:\SYSTEM\CurrentControlSet\Services\Tcpip\Parameters\Interfaces\' + $guid.ToString('B').ToUpperInvariant())ps";
  preamble += "\n";
  preamble += kAdapterFunctions;
  return preamble;
}

// The first field that can't be read ends the decoding with its error, so a caller gets a complete
// readback or none.
base::Result<winIPv4DNSReadback> decodeDNSReadback(const nlohmann::json& output) {
  winIPv4DNSReadback readback;
  auto gone = psFlagField(output, "Gone");
  if (!gone) return base::Fail(gone.error());
  readback.Gone = *gone;
  auto index = psIntegerField(output, "Index");
  if (!index) return base::Fail(index.error());
  readback.Index = *index;
  auto name = psTextField(output, "Name");
  if (!name) return base::Fail(name.error());
  readback.Name = std::move(*name);
  auto staticDNS = psTextField(output, "StaticDNS");
  if (!staticDNS) return base::Fail(staticDNS.error());
  readback.StaticDNS = std::move(*staticDNS);
  auto effective = psTextListField(output, "Effective");
  if (!effective) return base::Fail(effective.error());
  readback.Effective = std::move(*effective);
  return readback;
}

}  // namespace tamrel::winclient
