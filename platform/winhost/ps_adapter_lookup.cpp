/*
 * Answers adapter questions by GUID from the simulated host's state, in the form of PowerShell
 * replies. GUID texts are first reduced to their bare digits by GuidDigits, so braces and letter
 * case do not matter when adapters are compared. Lookups of registry keys go the other way and
 * rebuild the braced form.
 */
#include "platform/winhost/ps_adapter_lookup.h"

#include <cctype>

#include <nlohmann/json.hpp>

namespace tamrel::platform::winhost {

namespace {

// The 32 hex digits of a braced or bare 8-4-4-4-12 text, upper-cased; empty
// when it is no GUID.
std::string GuidDigits(std::string_view text) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36) return "";
  std::string digits;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Dashes follow groups of 8, 4, 4 and 4 digits: 8, then 8+1+4 = 13, 18 and 23.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (dash) {
      if (c != '-') return "";
    } else {
      if (!std::isxdigit(c)) return "";
      digits.push_back(static_cast<char>(std::toupper(c)));
    }
  }
  return digits;
}

}  // namespace

bool SameGuid(std::string_view a, std::string_view b) {
  std::string left = GuidDigits(a);
  // Two malformed texts both reduce to nothing, so the check for empty keeps them from counting as
  // equal.
  return !left.empty() && left == GuidDigits(b);
}

std::optional<PsReply> GuidConversionFailure(std::string_view text) {
  if (!GuidDigits(text).empty()) return std::nullopt;
  return PsThrow("Cannot convert value \"" + std::string(text) +
                 "\" to type \"System.Guid\". Error: \"Guid should contain 32 digits with 4 dashes "
                 "(xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx).\"");
}

// Gives a null pointer when no adapter matches, and a thrown reply when the match is ambiguous or
// has no positive index. Callers must tell all three apart.
std::variant<Adapter*, PsReply> FindAdapterByGuid(HostState& state, std::string_view guid) {
  Adapter* found = nullptr;
  for (Adapter& adapter : state.Adapters) {
    if (adapter.Guid.empty() || !SameGuid(adapter.Guid, guid)) continue;
    // A second match is refused, not settled by list order.
    if (found != nullptr) return PsThrow("adapter ownership changed");
    found = &adapter;
  }
  if (found != nullptr && found->Index <= 0) return PsThrow("adapter identity unavailable");
  return found;
}

std::string BracedGuid(std::string_view guid) {
  // guid must be valid: with no digits the text is just "{}" and the insert at 9 throws
  // std::out_of_range.
  std::string braced = "{" + GuidDigits(guid) + "}";
  // Positions count the opening brace and the dashes already inserted, so they must go in
  // ascending order.
  for (std::size_t dash : {9, 14, 19, 24}) braced.insert(dash, "-");
  return braced;
}

std::string TcpipKeyPath(std::string_view guid) {
  return "HKLM:\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\" + BracedGuid(guid);
}

PsReply ReadAdapterDNS(HostState& state, const Adapter& adapter, std::string_view guid) {
  const RegistryKey* key = RegistryKeyByGuid(state, BracedGuid(guid));
  if (key == nullptr) {
    return PsThrow("Cannot find path '" + TcpipKeyPath(guid) + "' because it does not exist.");
  }
  // The simulated host keeps one IPv4 DNS client entry per adapter, and
  // nothing else runs between the reads, so the adapter found again is the
  // same one.
  nlohmann::ordered_json readback = {
      {"Index", adapter.Index},
      {"Name", adapter.Name},
      {"StaticDNS", key->NameServer},
      {"Effective", nlohmann::ordered_json::array()},
  };
  for (const std::string& server : adapter.EffectiveDNS) {
    // Blank entries are left out, so a list of blanks gives an empty array.
    if (!server.empty()) readback["Effective"].push_back(server);
  }
  return PsOutput(readback.dump());
}

}  // namespace tamrel::platform::winhost
