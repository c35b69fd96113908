#include "cmd/tamrel-winclient/winnet/recovery_error.h"

#include <algorithm>

#include "cmd/tamrel-winclient/session/connect_errors.h"

namespace tamrel::winclient {

std::string winRecoveryError::Text() const {
  if (base::Is(cause, errWinDeviceReleaseTimeout)) {
    return "network restoration failed (class=recovery-timeout stage=" + stage + ")";
  }
  return "network restoration failed (stage=" + stage + ")";
}

base::Error winRecoveryError::AsError() const {
  std::string text = Text();
  // The carrier and the cause side by side under one text, so that As finds
  // the stage and Is finds the cause.
  return base::WrapText(text, base::Join({base::Error::With(*this, text), cause}));
}

std::string winRecoveryStage(const base::Error& err) {
  const winRecoveryError* recovery = base::As<winRecoveryError>(err);
  if (recovery == nullptr) return "unknown";
  if (std::ranges::find(winRecoveryStages, recovery->stage) == winRecoveryStages.end()) return "unknown";
  return recovery->stage;
}

base::Error finishWinSessionError(const base::Error& sessionErr, const base::Error& restorationErr) {
  if (restorationErr) return base::Join({errWinRecoveryIncomplete, sessionErr, restorationErr});
  if (base::Is(sessionErr, errWinDisconnect)) return {};
  return sessionErr;
}

}  // namespace tamrel::winclient
