// The application messages through which background tasks and the shell
// reach the main window: a task stores its results in guiApp under mu, then
// posts one of these to guiApp.hwnd with both parameters 0 (PostMessageW is
// safe from any thread; window operations are not).
#pragma once

#include "platform/winuser.h"

namespace tamrel::winclient {

inline constexpr platform::UINT wmApp = platform::WM_APP;
// A session came up or a run ended: refresh.
inline constexpr platform::UINT wmAppSession = wmApp + 1;
// The notification-area icon's callback; the second parameter is the mouse message.
inline constexpr platform::UINT wmAppTray = wmApp + 2;
// An account task or the devices refresh finished: refresh.
inline constexpr platform::UINT wmAppAccount = wmApp + 3;
// An update offer was taken, dismissed or failed: refresh.
inline constexpr platform::UINT wmAppUpdate = wmApp + 4;
// A sign-in, registration or sign-out succeeded: close the Account window.
inline constexpr platform::UINT wmAppAccountClose = wmApp + 5;
// The installer has started: destroy the main window at once.
inline constexpr platform::UINT wmAppExit = wmApp + 6;
// A points task finished: refresh.
inline constexpr platform::UINT wmAppPoints = wmApp + 7;
// A referral task finished: refresh.
inline constexpr platform::UINT wmAppReferral = wmApp + 8;

}  // namespace tamrel::winclient
