// Suspend and resume of the machine (WM_POWERBROADCAST): a session that was
// connected when the machine went to sleep is reconnected through the
// chain's network-change path when the physical network differs on waking.
#pragma once

#include <chrono>
#include <functional>

#include "base/error.h"
#include "cmd/tamrel-winclient/gui/gui_app.h"
#include "cmd/tamrel-winclient/session/run_state.h"
#include "platform/windef.h"

namespace tamrel::winclient {

inline constexpr platform::WPARAM pbtApmSuspend = 4;
inline constexpr platform::WPARAM pbtApmResumeSuspend = 7;
inline constexpr platform::WPARAM pbtApmResumeAutomatic = 18;

// How long the suspend notification waits for the network probe. The
// system gives a suspending program about two seconds; a probe that has not
// answered by then counts as a changed network at resume.
inline constexpr std::chrono::milliseconds suspendProbeBound{1500};

// "the network probe at suspend did not finish in time"
extern const base::Error errSuspendProbeUnfinished;

using guiNetworkProbe = std::function<base::Result<networkIdentity>()>;

struct guiPowerHooks {
  guiNetworkProbe probe;  // currentNetworkIdentity by default
  std::chrono::milliseconds suspendBound = suspendProbeBound;
};
guiPowerHooks defaultPowerHooks();

// On the GUI thread; the window procedure returns 1 for every event.
void onPowerBroadcast(guiApp& app, platform::WPARAM event, const guiPowerHooks& hooks);
void onPowerBroadcast(guiApp& app, platform::WPARAM event);

}  // namespace tamrel::winclient
