// The main window "TamrelWinclientMain": its procedure, its title, the
// refresh that application messages trigger, and bringing its buttons in
// line with the state background tasks share.
#pragma once

#include <string>

#include "cmd/tamrel-winclient/gui/gui_app.h"
#include "platform/windef.h"

namespace tamrel::winclient {

inline constexpr const char* mainWindowClass = "TamrelWinclientMain";

// "Tamrel" or "塔默" by the display language, a blank and the build number.
std::string mainWindowTitle();

platform::LRESULT mainWndProc(platform::HWND window, platform::UINT message, platform::WPARAM first,
                              platform::LPARAM second);

// Connect is disabled while connecting; Update and Later show only with an
// offer and are disabled while an update runs; the account pill is disabled
// while an account task runs.
void syncControls(guiApp& app, platform::HWND window);

}  // namespace tamrel::winclient
