#include "cmd/tamrel-winclient/session/attempt_retry.h"

#include "cmd/tamrel-winclient/session/connect_errors.h"

namespace tamrel::winclient {

base::Error restoredRetry(base::Error cause) {
  if (!cause) return cause;
  // Joined without a separator to a mark with no text, the cause keeps its
  // own text and stays in the chain next to the mark.
  base::Error mark = base::Error::With(winRestoredRetry{cause}, "");
  return base::Join({mark, cause}, "");
}

bool canRetryWinAttempt(const base::Error& err) {
  if (!err || base::Is(err, errWinRecoveryIncomplete)) return false;
  const winRestoredRetry* retry = base::As<winRestoredRetry>(err);
  if (retry == nullptr) return false;
  return base::Is(retry->cause, errNetworkChanged) || base::Is(retry->cause, errNetworkProbe) ||
         base::Is(retry->cause, errWinEndpointPinChanged);
}

}  // namespace tamrel::winclient
