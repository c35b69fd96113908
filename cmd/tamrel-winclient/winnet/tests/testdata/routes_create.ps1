# tamrel-op: routes-create
$routes = @(ConvertFrom-Json '[{"gateway":"192.168.1.1","index":12,"metric":20001,"prefix":"203.0.113.7/32"},{"gateway":"0.0.0.0","index":31,"metric":20001,"prefix":"0.0.0.0/1"}]' | ForEach-Object { $_ })
function Get-RouteKey($p, $g, $i, $m) { "$p|$g|$i|$m" }
function Get-RoutePlace($p, $g, $i) { "$p|$g|$i" }
$taken = @{}
foreach ($r in @(Get-NetRoute -AddressFamily IPv4 -PolicyStore ActiveStore -ErrorAction SilentlyContinue)) {
  $taken[(Get-RoutePlace $r.DestinationPrefix $r.NextHop $r.InterfaceIndex)] = $true
}
foreach ($route in $routes) {
  if ($taken.ContainsKey((Get-RoutePlace $route.prefix $route.gateway $route.index))) { throw 'ownership conflict' }
}
foreach ($route in $routes) {
  New-NetRoute -DestinationPrefix $route.prefix -NextHop $route.gateway -InterfaceIndex ([int]$route.index) -RouteMetric ([int]$route.metric) -PolicyStore ActiveStore -ErrorAction Stop | Out-Null
}
