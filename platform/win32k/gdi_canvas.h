// A cairo context onto a device context's pixels, set up the way GDI
// draws: logical coordinates from the DC's origin, nothing outside its clip,
// whole pixels without anti-aliasing, colours written as they are (on a
// monochrome bitmap, the nearer of black and white). Used under gdi::Lock().
#pragma once

#include <cairo.h>

#include <vector>

#include "platform/win32k/gdi_table.h"

namespace tamrel::platform::win32k::gdi {

class Canvas {
 public:
  explicit Canvas(const DcData& dc);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  cairo_t* cr() const { return cr_; }
  // The DC's clip in logical coordinates: nothing outside it can show.
  const RECT& visible() const { return visible_; }
  bool monochrome() const { return monochrome_; }
  void SetColor(COLORREF color);
  // Narrows the clip further to a logical rectangle.
  void ClipTo(const RECT& logical);

 private:
  cairo_t* cr_;
  bool monochrome_;
  RECT visible_;
};

// What a monochrome bitmap keeps of a colour: white (a set bit) for the
// lighter half.
bool IsLight(COLORREF color);

// GDI keeps coordinates within 27 bits; clamping there keeps the arithmetic
// on them from overflowing.
LONG ClampCoordinate(long long value);

// The pixels within visible of a one-pixel line from a to b, the end pixel
// left out as LineTo leaves it.
std::vector<POINT> LinePixels(POINT a, POINT b, const RECT& visible);

}  // namespace tamrel::platform::win32k::gdi
