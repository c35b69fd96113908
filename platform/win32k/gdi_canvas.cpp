#include "platform/win32k/gdi_canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tamrel::platform::win32k::gdi {

Canvas::Canvas(const DcData& dc)
    : cr_(cairo_create(dc.surface)),
      monochrome_(IsMonochrome(dc.surface)),
      visible_{dc.clip.left - dc.origin.x, dc.clip.top - dc.origin.y, dc.clip.right - dc.origin.x,
               dc.clip.bottom - dc.origin.y} {
  cairo_rectangle(cr_, dc.clip.left, dc.clip.top, dc.clip.right - dc.clip.left, dc.clip.bottom - dc.clip.top);
  cairo_clip(cr_);
  cairo_translate(cr_, dc.origin.x, dc.origin.y);
  cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
  // SOURCE writes a monochrome bitmap's zero bits too, which OVER would
  // skip as transparent; for opaque colours on colour pixels both are alike.
  cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
}

Canvas::~Canvas() { cairo_destroy(cr_); }

void Canvas::SetColor(COLORREF color) {
  if (monochrome_) {
    cairo_set_source_rgba(cr_, 0, 0, 0, IsLight(color) ? 1 : 0);
  } else {
    cairo_set_source_rgb(cr_, GetRValue(color) / 255.0, GetGValue(color) / 255.0, GetBValue(color) / 255.0);
  }
}

void Canvas::ClipTo(const RECT& logical) {
  cairo_rectangle(cr_, logical.left, logical.top, logical.right - logical.left, logical.bottom - logical.top);
  cairo_clip(cr_);
}

bool IsLight(COLORREF color) {
  int luminance = (GetRValue(color) * 299 + GetGValue(color) * 587 + GetBValue(color) * 114) / 1000;
  return luminance >= 128;
}

LONG ClampCoordinate(long long value) {
  constexpr long long kLimit = 1 << 27;
  return static_cast<LONG>(std::clamp(value, -kLimit, kLimit));
}

namespace {

// Lines longer than this are first cut to what can show, so one from far
// outside costs no more than one across the surface.
constexpr long long kSteppedSpan = 1 << 16;

// Bresenham's steps from a to b, b itself left out, keeping those in visible.
void Step(POINT a, POINT b, const RECT& visible, std::vector<POINT>& pixels) {
  int dx = std::abs(b.x - a.x);
  int dy = -std::abs(b.y - a.y);
  int stepX = a.x < b.x ? 1 : -1;
  int stepY = a.y < b.y ? 1 : -1;
  int error = dx + dy;
  POINT at = a;
  while (at.x != b.x || at.y != b.y) {
    if (at.x >= visible.left && at.x < visible.right && at.y >= visible.top && at.y < visible.bottom) {
      pixels.push_back(at);
    }
    int twice = 2 * error;
    if (twice >= dy) {
      error += dy;
      at.x += stepX;
    }
    if (twice <= dx) {
      error += dx;
      at.y += stepY;
    }
  }
}

// Liang and Barsky's clip of the segment to box; false when none of it is in.
bool ClipSegment(double& x0, double& y0, double& x1, double& y1, const RECT& box) {
  double t0 = 0;
  double t1 = 1;
  double dx = x1 - x0;
  double dy = y1 - y0;
  auto edge = [&](double p, double q) {
    if (p == 0) return q >= 0;
    double t = q / p;
    if (p < 0) {
      if (t > t1) return false;
      t0 = std::max(t0, t);
    } else {
      if (t < t0) return false;
      t1 = std::min(t1, t);
    }
    return true;
  };
  if (!edge(-dx, x0 - box.left) || !edge(dx, box.right - x0) || !edge(-dy, y0 - box.top) ||
      !edge(dy, box.bottom - y0)) {
    return false;
  }
  double startX = x0 + t0 * dx;
  double startY = y0 + t0 * dy;
  x1 = x0 + t1 * dx;
  y1 = y0 + t1 * dy;
  x0 = startX;
  y0 = startY;
  return true;
}

}  // namespace

std::vector<POINT> LinePixels(POINT a, POINT b, const RECT& visible) {
  std::vector<POINT> pixels;
  long long span =
      std::max(std::llabs(static_cast<long long>(b.x) - a.x), std::llabs(static_cast<long long>(b.y) - a.y));
  if (span <= kSteppedSpan) {
    Step(a, b, visible, pixels);
    return pixels;
  }
  double x0 = a.x, y0 = a.y, x1 = b.x, y1 = b.y;
  RECT around{visible.left - 1, visible.top - 1, visible.right + 1, visible.bottom + 1};
  if (!ClipSegment(x0, y0, x1, y1, around)) return pixels;
  POINT from{static_cast<LONG>(std::lround(x0)), static_cast<LONG>(std::lround(y0))};
  POINT to{static_cast<LONG>(std::lround(x1)), static_cast<LONG>(std::lround(y1))};
  Step(from, to, visible, pixels);
  return pixels;
}

}  // namespace tamrel::platform::win32k::gdi
