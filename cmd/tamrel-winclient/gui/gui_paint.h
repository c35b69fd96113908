// Painting the main window: the canvas, the top tint, the address line, the
// tree mark in the phase's tone, the status word, the failure, the traffic
// counters or the account summary, and the version line, into an off-screen
// bitmap copied to the window in one transfer.
#pragma once

#include "cmd/tamrel-winclient/gui/gui_app.h"
#include "platform/windef.h"

namespace tamrel::winclient {

// Where the tree mark's design space lands on a device: pixels per design
// unit, and the device point the design centre (50, 50) falls on.
struct treePlacement {
  double scale = 1;
  double centreX = 0;
  double centreY = 0;
  // Leaves are never drawn smaller than this radius in pixels.
  double minLeafRadius = 0;

  platform::POINT map(double x, double y) const;
};

// The main window's placement of the mark: 190 scaled pixels for the
// viewport's height, centred across width, its centre 200 scaled pixels down.
treePlacement mainTreePlacement(int width);

// Strokes as polylines with pens of their scaled width (at least 1), then
// the leaves as filled circles, all in colour.
void drawTreeMark(platform::HDC dc, const treePlacement& placement, platform::COLORREF colour);

// The tree mark of the main window, width pixels wide, in colour.
void drawTree(platform::HDC dc, int width, platform::COLORREF colour);

// Paints window's client area through dc (the context of BeginPaint).
void paint(guiApp& app, platform::HWND window, platform::HDC dc);

}  // namespace tamrel::winclient
