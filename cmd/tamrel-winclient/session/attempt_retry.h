// Whether a failed connect attempt may be repeated. Only a failure that the
// attempt or its session wrapped as restored (every network change undone, or
// none made) and whose cause is a changed network, a failed identity probe or
// a moved outer endpoint is retried; nothing that left the restoration
// unconfirmed ever is.
#pragma once

#include "base/error.h"

namespace tamrel::winclient {

// The value a restored-retry error carries: the failure it wraps.
struct winRestoredRetry {
  base::Error cause;
};

// cause marked as restored: the same text, cause still testable with
// base::Is, the mark found with base::As<winRestoredRetry>. Success stays
// success.
base::Error restoredRetry(base::Error cause);

bool canRetryWinAttempt(const base::Error& err);

}  // namespace tamrel::winclient
