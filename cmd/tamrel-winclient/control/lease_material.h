// The connection material of a granted lease, read from the control
// plane's material object: node, PSK, DNS servers, entry candidates (from a
// carrier policy or a plain list), split rules and DNS policy.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/error.h"
#include "cmd/tamrel-winclient/clientcore/config.h"

namespace tamrel::winclient {

// The material of object for the lease leaseRef; a status other than
// "active" is a denial, and node and PSK must both be present.
base::Result<LeaseMaterial> materialFromResolved(const nlohmann::json& object, std::string_view leaseRef,
                                                 base::WallTime now);

// From "carrier_policy" when the key is there (whatever it holds), else
// from "entry_candidates", else none.
base::Result<std::vector<EntryCandidate>> entryCandidatesFromMaterial(const nlohmann::json& object,
                                                                    std::string_view leaseRef, base::WallTime now);

// value read as the session bridge reads an entry candidate list.
base::Result<std::vector<EntryCandidate>> parseEntryCandidatesWire(const nlohmann::json& value);

// A list's elements as trimmed texts, empty ones dropped, written as a JSON
// array; anything but a list gives "".
std::string parseSplitRulesWire(const nlohmann::json& value);

// An object's "fallback", "filter" and "nameservers" lists as trimmed
// texts, empty ones dropped, a missing or non-list key an empty list, in
// compact JSON with the keys sorted; anything but an object gives "".
std::string parseDNSPolicyWire(const nlohmann::json& value);

}  // namespace tamrel::winclient
