# tamrel-op: route-present
$matched = @(Get-NetRoute -AddressFamily IPv4 -PolicyStore ActiveStore -ErrorAction SilentlyContinue | Where-Object { $_.DestinationPrefix -eq '0.0.0.0/1' -and $_.NextHop -eq '0.0.0.0' -and $_.InterfaceIndex -eq 31 -and $_.RouteMetric -eq 20001 -and $_.Protocol -eq 'NetMgmt' })
ConvertTo-Json -Compress -InputObject ($matched.Count -gt 0)
