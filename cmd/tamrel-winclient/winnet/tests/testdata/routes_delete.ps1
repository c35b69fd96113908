# tamrel-op: routes-delete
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
foreach ($route in $routes) {
  $key = Get-RouteKey $route.prefix $route.gateway $route.index $route.metric
  if ($index.ContainsKey($key)) { $index[$key] | Remove-NetRoute -Confirm:$false -ErrorAction Stop }
}
$index = Get-OwnedRouteIndex
foreach ($route in $routes) {
  if ($index.ContainsKey((Get-RouteKey $route.prefix $route.gateway $route.index $route.metric))) { throw 'route residue' }
}
