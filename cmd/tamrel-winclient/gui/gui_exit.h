// Leaving the GUI: an exit is a request that cancels the connect run and
// completes once that run has restored the network.
#pragma once

#include "cmd/tamrel-winclient/gui/gui_app.h"

namespace tamrel::winclient {

// Whether an exit was requested and no connect run is left to end (none
// started, or the last one has ended). Takes mu.
bool exitReady(guiApp& app);

}  // namespace tamrel::winclient
