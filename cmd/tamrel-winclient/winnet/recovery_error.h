// The failure of a restoration: which of its fixed stages failed and why.
// The stage travels as a typed value inside the error, so the session's
// retry reason and the final message can name it however the error was
// wrapped on the way.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tamrel::winclient {

// The stages, in the order a restoration runs them.
inline constexpr std::string_view winStageIdentity = "identity";
inline constexpr std::string_view winStageDNSRestore = "dns-restore";
inline constexpr std::string_view winStageDNSCache = "dns-cache";
inline constexpr std::string_view winStageRoutes = "routes";
inline constexpr std::string_view winStageDeviceRelease = "device-release";
inline constexpr std::string_view winStageStateSave = "state-save";
inline constexpr std::string_view winStageStateRemove = "state-remove";
inline constexpr std::array<std::string_view, 7> winRecoveryStages = {
    winStageIdentity,      winStageDNSRestore, winStageDNSCache,    winStageRoutes,
    winStageDeviceRelease, winStageStateSave,  winStageStateRemove,
};

struct winRecoveryError {
  std::string stage;
  base::Error cause;

  // "network restoration failed (stage=<stage>)", with "class=recovery-timeout "
  // before the stage when the cause is a device release that timed out.
  std::string Text() const;
  // The error carrying this value, wrapping cause.
  base::Error AsError() const;
};

// The stage named by the winRecoveryError in err's chain; "unknown" without
// one or for a name that is not a stage.
std::string winRecoveryStage(const base::Error& err);

// What a session returns: with a restoration failure, errWinRecoveryIncomplete,
// the session's error and the restoration failure joined; without one, a
// requested disconnect is success and any other error stays as it is.
base::Error finishWinSessionError(const base::Error& sessionErr, const base::Error& restorationErr);

}  // namespace tamrel::winclient
