// The script text shared by the adapter snapshot and the DNS restoration:
// the adapter is looked up by its GUID every time it is touched, and the
// lookup refuses to go on when that GUID no longer names exactly one
// adapter, so nothing is ever read from or written to an adapter whose
// identity cannot be proved.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace tamrel::winclient {

// Defines $guid and $key (the adapter's TCP/IP settings key) from
// canonicalGUID, which must be the canonical Windows form, and the functions
// Find-TamrelAdapter (the one adapter with the GUID, or $null) and
// Read-TamrelAdapterDNS (its DNS readback as an object).
std::string adapterScriptPreamble(std::string_view canonicalGUID);

// What Read-TamrelAdapterDNS prints, or {Gone: true}.
struct winIPv4DNSReadback {
  bool Gone = false;
  std::int64_t Index = 0;
  std::string Name;
  std::string StaticDNS;
  std::vector<std::string> Effective;
};

base::Result<winIPv4DNSReadback> decodeDNSReadback(const nlohmann::json& output);

}  // namespace tamrel::winclient
