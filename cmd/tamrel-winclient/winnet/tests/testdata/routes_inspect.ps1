# tamrel-op: routes-inspect
$routes = @(ConvertFrom-Json '[{"gateway":"192.168.1.1","index":12,"metric":20001,"prefix":"203.0.113.7/32"},{"gateway":"0.0.0.0","index":31,"metric":20001,"prefix":"0.0.0.0/1"}]' | ForEach-Object { $_ })
function Get-RouteKey($p, $g, $i, $m) { "$p|$g|$i|$m" }
function Get-RoutePlace($p, $g, $i) { "$p|$g|$i" }
function Get-OwnedRouteIndex {
  $index = @{}
  foreach ($r in @(Get-NetRoute -AddressFamily IPv4 -PolicyStore ActiveStore -ErrorAction SilentlyContinue | Where-Object { $_.Protocol -eq 'NetMgmt' })) {
    $index[(Get-RouteKey $r.DestinationPrefix $r.NextHop $r.InterfaceIndex $r.RouteMetric)] = $r
  }
  $index
}
$index = Get-OwnedRouteIndex
$found = @($routes | Where-Object { $index.ContainsKey((Get-RouteKey $_.prefix $_.gateway $_.index $_.metric)) })
ConvertTo-Json -Compress -InputObject @($found | ForEach-Object { [pscustomobject]@{ prefix = [string]$_.prefix; gateway = [string]$_.gateway; index = [int64]$_.index; metric = [int64]$_.metric } })
