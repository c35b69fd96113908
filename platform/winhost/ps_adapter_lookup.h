// What the adapter scripts' shared functions do on the simulated host: find
// the one adapter with a GUID (Find-TamrelAdapter) and read its DNS settings
// back (Read-TamrelAdapterDNS), with the errors those functions throw.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/winhost/ps_script.h"

namespace tamrel::platform::winhost {

// Whether two GUID texts name the same GUID, as [guid] comparison does
// (braces and letter case aside).
bool SameGuid(std::string_view a, std::string_view b);

// [guid]'text': the reply PowerShell gives when text is no GUID.
std::optional<PsReply> GuidConversionFailure(std::string_view text);

// The adapter with guid, null for none, or the reply of the throw.
std::variant<Adapter*, PsReply> FindAdapterByGuid(HostState& state, std::string_view guid);

// A GUID text (one SameGuid accepts) braced and upper-cased, as the
// registry's key names hold it.
std::string BracedGuid(std::string_view guid);

// The registry key path of the adapter's TCP/IP settings.
std::string TcpipKeyPath(std::string_view guid);

// Read-TamrelAdapterDNS of adapter, found by guid: the JSON object or the
// reply of the failure.
PsReply ReadAdapterDNS(HostState& state, const Adapter& adapter, std::string_view guid);

}  // namespace tamrel::platform::winhost
