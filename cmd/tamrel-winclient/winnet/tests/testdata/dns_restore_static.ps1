# tamrel-op: dns-restore
$guid = [guid]'{8A3C5B1E-2F4D-4E6A-9B7C-1D2E3F405162}'
$key = 'HKLM:\SYSTEM\CurrentControlSet\Services\Tcpip\Parameters\Interfaces\' + $guid.ToString('B').ToUpperInvariant()
function Find-TamrelAdapter {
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

$adapter = Find-TamrelAdapter
if ($null -eq $adapter) {
  if (Test-Path -LiteralPath $key) { throw 'adapter identity unavailable' }
  [pscustomobject]@{ Gone = $true } | ConvertTo-Json -Compress
} else {
  $entries = @(Get-DnsClientServerAddress -InterfaceIndex $adapter.ifIndex -AddressFamily IPv4 -ErrorAction Stop); if ($entries.Count -ne 1) { throw 'adapter identity unavailable' }; $again = Find-TamrelAdapter; if ($null -eq $again -or $again.ifIndex -ne $adapter.ifIndex) { throw 'adapter ownership changed' }; Set-DnsClientServerAddress -InputObject $entries[0] -ServerAddresses @('1.1.1.1','8.8.8.8') -ErrorAction Stop; 
  Read-TamrelAdapterDNS $adapter | ConvertTo-Json -Compress
}
