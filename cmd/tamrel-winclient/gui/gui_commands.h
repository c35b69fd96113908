// The main window's button commands (WM_COMMAND).
#pragma once

#include "cmd/tamrel-winclient/gui/gui_app.h"
#include "platform/windef.h"

namespace tamrel::winclient {

// Dispatches on the control id in the low word only: a double click on a
// button is two clicks. Unknown ids are ignored. window is the main window,
// which the windows a command opens are owned by.
void onCommand(guiApp& app, platform::HWND window, platform::WPARAM first);

}  // namespace tamrel::winclient
