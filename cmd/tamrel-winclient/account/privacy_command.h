// The "privacy" command: records the acceptance (-accept, also run by the
// desktop front end as a helper) or tells whether one is recorded.
#pragma once

#include <cstdio>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"

namespace tamrel::winclient {

// With accept: the disclosure (also with JSON, so the one JSON line follows
// it), then the acceptance is saved with clock's time and confirmed.
// Without: the status, accepted only when a record loads without error.
// Failures come back classified, for the caller to emit.
base::Error runPrivacy(std::string_view dir, bool accept, bool wantJSON, std::FILE* out,
                       const base::Clock& clock = base::RealClock());

}  // namespace tamrel::winclient
