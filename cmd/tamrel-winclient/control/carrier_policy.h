// The carrier policy a lease may bind a session with: which carriers may be
// dialled, to where, until when and with which fallback. Every field is
// checked before a single candidate is taken, and only two shapes of
// candidate list are accepted.
#pragma once

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/error.h"
#include "cmd/tamrel-winclient/clientcore/config.h"

namespace tamrel::winclient {

// The entry candidates policy allows for the lease leaseRef at now; the
// first failed check gives a plain error naming it.
base::Result<std::vector<EntryCandidate>> entryCandidatesFromCarrierPolicy(const nlohmann::json& policy,
                                                                         std::string_view leaseRef,
                                                                         base::WallTime now);

// A port 1..65535 from a wire value (an integer, a number truncated, or a
// text's leading decimal digits); 0 for anything else.
int wirePort(const nlohmann::json& value);

}  // namespace tamrel::winclient
