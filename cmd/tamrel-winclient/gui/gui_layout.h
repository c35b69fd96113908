// Where the main window's controls sit: the seven owner-drawn buttons and
// the address bar, from the client size and the DPI scale taken at start.
// The window has a fixed size, so this runs once, right after creation.
#pragma once

#include <array>

#include "cmd/tamrel-winclient/gui/gui_app.h"
#include "platform/windef.h"

namespace tamrel::winclient {

struct guiButtonPlace {
  int id = 0;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The buttons' places in a client area of width × height pixels, each
// 96-DPI term scaled on its own before the terms are combined.
std::array<guiButtonPlace, 7> mainButtonPlaces(int width, int height);

// The address line's rectangle in a client area width pixels wide.
platform::RECT addressBarRect(int width);

// Creates the seven buttons (hidden: Update and Later, until an offer
// exists) and enters them in ctrls; a button that cannot be made is logged
// and left out.
void createButtons(guiApp& app, platform::HWND window);
// Moves every button of window that exists to its place.
void layout(guiApp& app, platform::HWND window);

// Whether the client point (x, y) of the main window lies on the address bar.
bool hitAddressBar(int x, int y);
// Whether the mouse cursor lies on window's address bar.
bool cursorOnAddressBar(platform::HWND window);

}  // namespace tamrel::winclient
