// The simulated host's answers to the adapter snapshot and the DNS
// restoration scripts, from its adapters, their TCP/IP registry keys and
// their effective DNS servers.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/winhost/ps_adapter_lookup.h"
#include "platform/winhost/ps_operations.h"

namespace tamrel::platform::winhost {

namespace {

constexpr std::string_view kStaticMode = "-ServerAddresses @(";
constexpr std::string_view kResetMode = "-ResetServerAddresses";
constexpr std::string_view kLegacyRefusal = "throw 'legacy/unknown DNS preimage'";
// A planted step of "dns-restore": the reset to DHCP leaves the static
// servers in place, as a policy or a driver that rewrites them would.
constexpr std::string_view kResetKeepsStaticStep = "reset-keeps-static";

// The servers of the script's "-ServerAddresses @('a','b')".
std::optional<std::vector<std::string>> StaticServers(std::string_view script) {
  std::size_t open = script.find(kStaticMode);
  if (open == std::string_view::npos) return std::nullopt;
  open += kStaticMode.size();
  std::size_t close = script.find(')', open);
  if (close == std::string_view::npos) return std::nullopt;
  // ScriptLiterals reads from the second line on.
  auto servers = ScriptLiterals("\n" + std::string(script.substr(open, close - open)));
  if (!servers) return std::nullopt;
  return *servers;
}

std::string Joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& text : texts) {
    if (!out.empty()) out += ',';
    out += text;
  }
  return out;
}

// Set-DnsClientServerAddress on the adapter, in the mode the script asks.
std::optional<PsReply> ApplyRestore(PsRun& run, Adapter& adapter, std::string_view guid) {
  RegistryKey* key = RegistryKeyByGuid(run.state, BracedGuid(guid));
  if (auto servers = StaticServers(run.script)) {
    if (key != nullptr) key->NameServer = Joined(*servers);
    adapter.EffectiveDNS = *servers;
    return std::nullopt;
  }
  if (run.script.find(kResetMode) != std::string::npos) {
    if (TakeFault(run.state, "dns-restore", kResetKeepsStaticStep) != nullptr) return std::nullopt;
    if (key != nullptr) key->NameServer.clear();
    adapter.EffectiveDNS = adapter.DHCPDNS;
    return std::nullopt;
  }
  return PsThrow("Parameter set cannot be resolved using the specified named parameters.");
}

}  // namespace

PsReply AdapterSnapshotOperation(PsRun& run) {
  if (run.literals.empty()) return PsThrow("Cannot convert null to type \"System.Guid\".");
  const std::string& guid = run.literals[0];
  if (auto failure = GuidConversionFailure(guid)) return *failure;
  // The script waits for the adapter and its key to appear; nothing changes
  // the state while this run holds it, so waiting would only take time.
  auto found = FindAdapterByGuid(run.state, guid);
  if (auto* failure = std::get_if<PsReply>(&found)) return *failure;
  Adapter* adapter = std::get<Adapter*>(found);
  if (adapter == nullptr || RegistryKeyByGuid(run.state, BracedGuid(guid)) == nullptr) {
    return PsThrow("adapter identity unavailable");
  }
  return ReadAdapterDNS(run.state, *adapter, guid);
}

PsReply DNSRestoreOperation(PsRun& run) {
  if (run.literals.empty()) return PsThrow("Cannot convert null to type \"System.Guid\".");
  const std::string& guid = run.literals[0];
  if (auto failure = GuidConversionFailure(guid)) return *failure;
  auto found = FindAdapterByGuid(run.state, guid);
  if (auto* failure = std::get_if<PsReply>(&found)) return *failure;
  Adapter* adapter = std::get<Adapter*>(found);
  if (adapter == nullptr) {
    if (RegistryKeyByGuid(run.state, BracedGuid(guid)) != nullptr) return PsThrow("adapter identity unavailable");
    return PsOutput(R"({"Gone":true})");
  }
  if (run.script.find(kLegacyRefusal) != std::string::npos) return PsThrow("legacy/unknown DNS preimage");
  if (auto failure = ApplyRestore(run, *adapter, guid)) return *failure;
  return ReadAdapterDNS(run.state, *adapter, guid);
}

}  // namespace tamrel::platform::winhost
