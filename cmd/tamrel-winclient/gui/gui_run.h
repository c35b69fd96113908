// The single-window GUI's life: start-up in its fixed order, the message
// loop, and the shut-down that waits for the connect run to restore the
// network before the fonts and brushes go.
#pragma once

#include "cmd/tamrel-winclient/cli/legacy_mode.h"

namespace tamrel::winclient {

// Runs the GUI on the calling thread until its main window is destroyed;
// failures are shown or logged.
void runGUI(const guiLaunch& launch);

}  // namespace tamrel::winclient
