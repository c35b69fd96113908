// The guarded publication of a running session's statistics: the save runs
// under the session's route-sync lock, and a periodic publication is skipped
// rather than made to wait behind an exemption-route sync.
#pragma once

#include <functional>
#include <mutex>

#include "base/error.h"

namespace tamrel::winclient {

struct [[nodiscard]] winStatsPublication {
  bool published = false;  // the save ran and succeeded
  base::Error err;         // the save's failure
};

// With blocking, waits for lock; without, gives (false, no error) at once
// when it is busy and save does not run.
winStatsPublication publishWinStats(std::mutex& lock, bool blocking, const std::function<base::Error()>& save);

}  // namespace tamrel::winclient
