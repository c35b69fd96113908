# tamrel-op: route-owners
$owners = ConvertFrom-Json '{"12":"{4D36E972-E325-11CE-BFC1-08002BE10318}","31":"{8A3C5B1E-2F4D-4E6A-9B7C-1D2E3F405162}"}'
Get-NetAdapter -IncludeHidden -ErrorAction Stop | ForEach-Object { $expected = $owners.([string]$_.ifIndex); if ($null -ne $expected -and (-not $_.InterfaceGuid -or ([guid]$_.InterfaceGuid) -ne [guid]$expected)) { throw 'adapter ownership changed' } }
