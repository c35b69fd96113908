#include "cmd/tamrel-winclient/session/win_stats.h"

namespace tamrel::winclient {

winStatsPublication publishWinStats(std::mutex& lock, bool blocking, const std::function<base::Error()>& save) {
  std::unique_lock held(lock, std::defer_lock);
  if (blocking) {
    held.lock();
  } else if (!held.try_lock()) {
    return {};
  }
  base::Error err = save();
  return {.published = !err, .err = err};
}

}  // namespace tamrel::winclient
