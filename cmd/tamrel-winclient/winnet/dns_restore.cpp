#include "cmd/tamrel-winclient/winnet/dns_restore.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cmd/tamrel-winclient/winnet/dns_list.h"
#include "cmd/tamrel-winclient/winnet/guid_text.h"
#include "cmd/tamrel-winclient/winnet/powershell.h"

namespace tamrel::winclient {

namespace {

const base::Error errInvalidPreimageMode = base::NewError("invalid IPv4 DNS preimage mode");
const base::Error errInvalidRecoveryReadback = base::NewError("invalid IPv4 DNS recovery readback");
const base::Error errRestoreReadbackMismatch = base::NewError("IPv4 DNS restore readback mismatch");
const base::Error errRestoreRetainedStatic = base::NewError("IPv4 DNS restore retained a static override");

}  // namespace

base::Result<std::string> winDNSRestoreAction(const WinRunState& state) {
  if (!state.DNSPreimageVerified) return std::string("throw 'legacy/unknown DNS preimage'; ");
  std::string mode;
  if (state.DNSWasStatic) {
    // The recorded list goes back into the system as it is, so it must be a
    // canonical IPv4 list already.
    auto servers = winIPv4DNSList(fmt::format("{}", fmt::join(state.DNSOriginal, ",")));
    if (!servers) return base::Fail(servers.error());
    if (servers->empty() || *servers != state.DNSOriginal) return base::Fail(errInvalidDNSPreimage);
    std::vector<std::string> quoted;
    for (const std::string& server : *servers) quoted.push_back(psQuote(server));
    mode = fmt::format("-ServerAddresses @({})", fmt::join(quoted, ","));
  } else {
    if (!state.DNSOriginal.empty()) return base::Fail(errInvalidPreimageMode);
    mode = "-ResetServerAddresses";
  }
  return "$entries = @(Get-DnsClientServerAddress -InterfaceIndex $adapter.ifIndex -AddressFamily IPv4 -ErrorAction Stop); "
         "if ($entries.Count -ne 1) { throw 'adapter identity unavailable' }; "
         "$again = Find-TamrelAdapter; "
         "if ($null -eq $again -or $again.ifIndex -ne $adapter.ifIndex) { throw 'adapter ownership changed' }; "
         "Set-DnsClientServerAddress -InputObject $entries[0] " +
         mode + " -ErrorAction Stop; ";
}

std::string winDNSRestoreScript(std::string_view canonicalGUID, std::string_view restoreAction) {
  std::string script = psOperationLine("dns-restore") + adapterScriptPreamble(canonicalGUID);
  // An adapter gone together with its settings key leaves nothing to
  // restore; a key left behind means the adapter may live on under a
  // different identity.
  script +=
      "$adapter = Find-TamrelAdapter\n"
      "if ($null -eq $adapter) {\n"
      "  if (Test-Path -LiteralPath $key) { throw 'adapter identity unavailable' }\n"
      "  [pscustomobject]@{ Gone = $true } | ConvertTo-Json -Compress\n"
      "} else {\n"
      "  ";
  script += restoreAction;
  script +=
      "\n"
      "  Read-TamrelAdapterDNS $adapter | ConvertTo-Json -Compress\n"
      "}\n";
  return script;
}

base::Error verifyWinDNSRestore(const WinRunState& state, const winIPv4DNSReadback& readback) {
  if (readback.Gone) return {};
  auto servers = winIPv4DNSList(readback.StaticDNS);
  if (!servers) return servers.error();
  if (state.DNSWasStatic) {
    if (state.DNSOriginal.empty() || *servers != state.DNSOriginal || readback.Effective != state.DNSOriginal) {
      return errRestoreReadbackMismatch;
    }
    return {};
  }
  // DHCP gives whatever servers the network has now; only a static server
  // left behind is wrong.
  if (!servers->empty()) return errRestoreRetainedStatic;
  return {};
}

base::Error restoreWinIPv4DNS(const WinRunState& state) {
  auto canonical = canonicalWinAdapterGUID(state.AdapterGUID);
  if (!canonical) return canonical.error();
  auto action = winDNSRestoreAction(state);
  if (!action) return action.error();
  nlohmann::json output;
  if (base::Error err = runPSBudget(winDNSRestoreScript(*canonical, *action), &output, psScriptBudget)) return err;
  auto readback = decodeDNSReadback(output);
  if (!readback) return readback.error();
  if (!readback->Gone && readback->Index <= 0) return errInvalidRecoveryReadback;
  return verifyWinDNSRestore(state, *readback);
}

}  // namespace tamrel::winclient
