/*
 * Takes the snapshot of an adapter's IPv4 DNS settings that a later restoration needs. A LUID is
 * first converted to a GUID and then follows the same path as a GUID given directly: canonical
 * text, script, PowerShell run, decoding, checks. Any doubt about the adapter or its settings ends
 * in an error, never in a partly filled snapshot.
 */
#include "cmd/tamrel-winclient/winnet/adapter_snapshot.h"

#include <fmt/format.h>

#include "cmd/tamrel-winclient/winnet/adapter_script.h"
#include "cmd/tamrel-winclient/winnet/dns_list.h"
#include "cmd/tamrel-winclient/winnet/guid_text.h"
#include "cmd/tamrel-winclient/winnet/iphlpapi_binding.h"
#include "cmd/tamrel-winclient/winnet/powershell.h"

namespace tamrel::winclient {

namespace {

const base::Error errAdapterIdentityUnavailable = base::NewError("adapter identity unavailable");
const base::Error errAdapterIdentityAPIUnavailable = base::NewError("adapter identity API unavailable");
const base::Error errPreimageReadbackMismatch = base::NewError("IPv4 DNS preimage readback mismatch");

// The GUID's digits in text order: the three fields most significant byte
// first, then the last eight bytes.
wintun::GUIDBytes guidTextBytes(const platform::GUID& guid) {
  // Shifting gives the same order whatever the machine's byte order: a Data1 of 0x12345678 becomes
  // 12 34 56 78, whereas copying its memory on a little-endian machine would give 78 56 34 12.
  wintun::GUIDBytes bytes{};
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(guid.Data1 >> (24 - 8 * i));
  for (int i = 0; i < 2; ++i) bytes[4 + i] = static_cast<std::uint8_t>(guid.Data2 >> (8 - 8 * i));
  for (int i = 0; i < 2; ++i) bytes[6 + i] = static_cast<std::uint8_t>(guid.Data3 >> (8 - 8 * i));
  for (int i = 0; i < 8; ++i) bytes[8 + i] = guid.Data4[i];
  return bytes;
}

}  // namespace

// The wait loop drops an adapter whose settings key is still missing, so after the last attempt
// $adapter is either ready or null, and null makes the script throw. With 50 attempts of 1000 ms
// the sleeps alone can last 50 seconds.
std::string adapterSnapshotScript(std::string_view canonicalGUID) {
  std::string script = psOperationLine("adapter-snapshot") + adapterScriptPreamble(canonicalGUID);
  // A new adapter's settings key can appear a while after the adapter.
  script += fmt::format(
      "$adapter = $null\n"
      "for ($attempt = 0; $attempt -lt {}; $attempt++) {{\n"
      "  $adapter = Find-TamrelAdapter\n"
      "  if ($null -ne $adapter -and (Test-Path -LiteralPath $key)) {{ break }}\n"
      "  $adapter = $null\n"
      "  Start-Sleep -Milliseconds {}\n"
      "}}\n"
      "\n",
      snapshotAdapterWaits, snapshotAdapterWaitMs);
  // This part is plain text, not a fmt format, so its braces stand single; those in the loop above
  // are doubled.
  script +=
      "if ($null -eq $adapter) { throw 'adapter identity unavailable' }\n"
      "Read-TamrelAdapterDNS $adapter | ConvertTo-Json -Compress\n";
  return script;
}

base::Result<adapterRecoverySnapshot> adapterRecoverySnapshotByLUID(std::uint64_t luid) {
  if (luid == 0) return base::Fail(errAdapterIdentityUnavailable);
  // The conversion function is looked up at run time, and a null pointer means that the system
  // doesn't offer it.
  auto convert = procConvertInterfaceLUIDToGUID.Get();
  if (convert == nullptr) return base::Fail(errAdapterIdentityAPIUnavailable);
  platform::NET_LUID netLuid{};
  netLuid.Value = luid;
  platform::GUID guid{};
  platform::NETIO_STATUS status = convert(&netLuid, &guid);
  const wintun::GUIDBytes bytes = guidTextBytes(guid);
  // An all-zero GUID is refused even when the call reports success, since it names no adapter; the
  // error then carries the success status.
  if (status != platform::ERROR_SUCCESS || bytes == wintun::GUIDBytes{}) {
    return base::Fail(base::Errorf("adapter identity unavailable (status={})", status));
  }
  return adapterRecoverySnapshotByGUID(windowsGUIDText(bytes));
}

// The script gets the canonical form, while the snapshot keeps the caller's text.
base::Result<adapterRecoverySnapshot> adapterRecoverySnapshotByGUID(std::string_view guid) {
  auto canonical = canonicalWinAdapterGUID(guid);
  if (!canonical) return base::Fail(canonical.error());
  nlohmann::json output;
  // An error that tests true is a failure; output is read only after a run without one.
  if (base::Error err = runPSBudget(adapterSnapshotScript(*canonical), &output, psProbeBudget)) {
    return base::Fail(err);
  }
  auto readback = decodeDNSReadback(output);
  if (!readback) return base::Fail(readback.error());
  // A real interface index is positive, and a name of nothing but blanks identifies no adapter.
  if (readback->Index <= 0 || readback->Name.find_first_not_of(" \t\r\n") == std::string::npos) {
    return base::Fail(errAdapterIdentityUnavailable);
  }
  // An empty list means no static servers are set; Effective is then not compared. Otherwise both
  // lists must agree in content and order.
  auto servers = winIPv4DNSList(readback->StaticDNS);
  if (!servers) return base::Fail(servers.error());
  // A static list the resolver does not use is no proof of what was set.
  if (!servers->empty() && *servers != readback->Effective) return base::Fail(errPreimageReadbackMismatch);
  // Braced initialisers are evaluated from left to right, so DNSWasStatic is worked out before the
  // list is moved away. Putting DNSOriginal first would break that.
  return adapterRecoverySnapshot{.Index = readback->Index,
                                 .GUID = std::string(guid),
                                 .Name = readback->Name,
                                 .DNSWasStatic = !servers->empty(),
                                 .DNSOriginal = std::move(*servers)};
}

}  // namespace tamrel::winclient
