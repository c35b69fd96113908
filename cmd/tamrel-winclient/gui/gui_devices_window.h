// The Devices window: the member's device records and orders as the control
// plane lists them, owned by the Account window, with its class, procedure
// and busy flag. Everything here runs on the GUI thread.
#pragma once

#include "cmd/tamrel-winclient/gui/gui_app.h"

namespace tamrel::winclient {

inline constexpr int idDevSummary = 501;
inline constexpr int idDevList = 502;
inline constexpr int idDevErr = 503;
inline constexpr int idDevRefresh = 504;
inline constexpr int idDevClose = 505;

// The window's size at 96 DPI.
inline constexpr int devicesWindowW = 420;
inline constexpr int devicesWindowH = 480;

// Opens the window over the Account window and starts loading; an open
// window only gets the focus.
void openDevices(guiApp& app);
// Destroys the window and gives the Account window the focus.
void closeDevices(guiApp& app);
// Shows the last loaded summary, list and error line.
void refreshDevDialog(guiApp& app);

}  // namespace tamrel::winclient
