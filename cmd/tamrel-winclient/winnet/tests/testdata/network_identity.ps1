# tamrel-op: network-identity
$candidates = @(Get-NetRoute -AddressFamily IPv4 -DestinationPrefix '0.0.0.0/0' -PolicyStore ActiveStore -ErrorAction SilentlyContinue | Where-Object { $_.NextHop -ne '0.0.0.0' } | ForEach-Object {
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
