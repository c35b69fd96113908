// Shapes and lines as GDI rasterises them: whole pixels, boxes with their
// right and bottom edges outside, outlines inside the box, one-pixel lines
// without their end pixel, wider pens with round ends and joins.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <span>
#include <utility>
#include <vector>

#include "platform/kernel32.h"
#include "platform/win32k/gdi.h"
#include "platform/win32k/gdi_bitmap_bits.h"
#include "platform/win32k/gdi_canvas.h"
#include "platform/win32k/gdi_table.h"
#include "platform/win32k/user.h"

namespace tamrel::platform::win32k {
namespace {

using gdi::Kind;

// A null pen takes no room, so DrawBox lets the brush fill the whole box.
int PenWidth(const gdi::PenData& pen) { return pen.style == PS_NULL ? 0 : pen.width; }

// Gathers all pixels into one path and fills it once; cairo_fill also clears the path, so the next
// shape starts empty. The colour must be set beforehand.
void FillPixels(gdi::Canvas& canvas, const std::vector<POINT>& pixels) {
  for (POINT p : pixels) cairo_rectangle(canvas.cr(), p.x, p.y, 1, 1);
  cairo_fill(canvas.cr());
}

// A box with elliptical corners of radii rx, ry (0 for square ones), right
// and bottom exclusive. Rasterised row by row from the exact curve, so the
// pixels are the same mirrored left to right and top to bottom.
struct RoundedBox {
  int left;
  int top;
  int right;
  int bottom;
  double rx;
  double ry;

  // Shrinking can make the edges meet or cross, so crossed edges count as empty too.
  bool Empty() const { return left >= right || top >= bottom; }

  // How many pixels the corners take off each end of row y: those whose
  // centres lie outside the curve.
  int Inset(int y) const {
    if (rx <= 0 || ry <= 0) return 0;
    // Distance from the row's pixel centres to the nearer of the top and bottom edges, which makes
    // the rows mirror each other. In a 10 x 10 circle, rows 0 and 9 both give 0.5.
    double fromEdge = std::min(y - top, bottom - 1 - y) + 0.5;
    if (fromEdge >= ry) return 0;
    double dy = (ry - fromEdge) / ry;
    double cut = rx * (1 - std::sqrt(1 - dy * dy));
    constexpr double kTies = 1e-9;  // a centre exactly on the curve is inside
    // The pixel k steps in has its centre at k + 0.5, so the count of centres short of the cut is
    // the cut less a half, rounded up. For the 10 x 10 circle, row 0 has dy 0.9 and a cut of about
    // 2.82, so 3 pixels go from each end and 4 remain. Near the middle the result would be
    // negative or zero, hence the floor.
    return std::max(0, static_cast<int>(std::ceil(cut - 0.5 - kTies)));
  }

  // The box a pen of this width leaves inside. Radii shrink along with the edges so the frame
  // keeps an even width: a 10 x 10 box of radius 5 shrunk by 2 is {2, 2, 8, 8} with radius 3. Once
  // a radius reaches 0 the corners are square. The result may be empty, so callers check.
  RoundedBox Shrunk(int by) const {
    return {left + by, top + by, right - by, bottom - by, std::max(rx - by, 0.0), std::max(ry - by, 0.0)};
  }
};

// Adds to the path the pixels of box within visible, less those of hole
// when one is given.
void AddRows(cairo_t* cr, const RoundedBox& box, const RoundedBox* hole, const RECT& visible) {
  // Cuts a run to the visible columns and drops it if nothing is left, so callers may pass empty
  // or reversed runs.
  auto span = [cr, &visible](int y, int from, int to) {
    from = std::max<int>(from, visible.left);
    to = std::min<int>(to, visible.right);
    if (from < to) cairo_rectangle(cr, from, y, to - from, 1);
  };
  int last = std::min<int>(box.bottom, visible.bottom);
  // Starting at the visible top bounds the work by the clip, however tall the box is.
  for (int y = std::max<int>(box.top, visible.top); y < last; ++y) {
    int inset = box.Inset(y);
    int from = box.left + inset;
    int to = box.right - inset;
    // A row crossing the hole becomes two runs: with the box from 0 to 10 and the hole from 2 to
    // 8, they are 0 to 2 and 8 to 10. Rows above or below the hole, or where its insets leave
    // nothing, fall through to one full run.
    if (hole != nullptr && y >= hole->top && y < hole->bottom) {
      int holeInset = hole->Inset(y);
      int holeFrom = hole->left + holeInset;
      int holeTo = hole->right - holeInset;
      if (holeFrom < holeTo) {
        span(y, from, std::min(to, holeFrom));
        span(y, std::max(from, holeTo), to);
        continue;
      }
    }
    span(y, from, to);
  }
}

// Rectangle, RoundRect and Ellipse: the brush fills what the pen's frame,
// drawn inside the box, leaves.
BOOL DrawBox(HDC dc, int left, int top, int right, int bottom, double rx, double ry) {
  std::lock_guard lock(gdi::Lock());
  gdi::DcData* context = gdi::FindDc(dc);
  if (context == nullptr) return FALSE;
  // Clamping comes before the widths are worked out, so the subtractions below can't overflow.
  left = gdi::ClampCoordinate(left);
  top = gdi::ClampCoordinate(top);
  right = gdi::ClampCoordinate(right);
  bottom = gdi::ClampCoordinate(bottom);
  // Corners may come in any order; the rest relies on left <= right and top <= bottom.
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  // Radii stop at half the box so opposite corners never overlap: a radius of 20 on a box 10 wide
  // becomes 5.
  RoundedBox box{left, top, right, bottom, std::min(rx, (right - left) / 2.0), std::min(ry, (bottom - top) / 2.0)};
  int pen = PenWidth(gdi::SelectedPen(*context));
  RoundedBox inside = box.Shrunk(pen);
  const gdi::BrushData& brush = gdi::SelectedBrush(*context);
  gdi::Canvas canvas(*context);
  cairo_t* cr = canvas.cr();
  if (!brush.hollow && !inside.Empty()) {
    AddRows(cr, inside, nullptr, canvas.visible());
    canvas.SetColor(brush.color);
    cairo_fill(cr);
  }
  if (pen > 0) {
    // When the pen is too thick to leave an inside, it covers the whole box. A 3 x 3 box with a
    // pen of 2 shrinks to {2, 2, 1, 1}, which is empty, so the brush is skipped and all nine
    // pixels take the pen's colour.
    AddRows(cr, box, inside.Empty() ? nullptr : &inside, canvas.visible());
    canvas.SetColor(gdi::SelectedPen(*context).color);
    cairo_fill(cr);
  }
  return TRUE;
}

// A pen's line through points (closed when asked), in logical pixels.
void StrokePoints(gdi::Canvas& canvas, const gdi::PenData& pen, std::span<const POINT> given, bool closed) {
  if (pen.style == PS_NULL || given.size() < 2) return;
  std::vector<POINT> points;
  points.reserve(given.size());
  for (POINT p : given) points.push_back({gdi::ClampCoordinate(p.x), gdi::ClampCoordinate(p.y)});
  canvas.SetColor(pen.color);
  // Thin lines are picked pixel by pixel, as cairo's own stroke would not leave out the end pixel
  // the way LineTo does.
  if (pen.width <= 1) {
    std::vector<POINT> pixels;
    auto segment = [&](POINT a, POINT b) {
      auto line = gdi::LinePixels(a, b, canvas.visible());
      pixels.insert(pixels.end(), line.begin(), line.end());
    };
    for (std::size_t i = 0; i + 1 < points.size(); ++i) segment(points[i], points[i + 1]);
    // Each segment omits its end pixel and the next one starts on it, so corners are not lost. The
    // closing segment supplies the last point and stops short of the first, already drawn.
    if (closed) segment(points.back(), points.front());
    FillPixels(canvas, pixels);
    return;
  }
  cairo_t* cr = canvas.cr();
  // The half moves the line onto pixel centres: a horizontal pen of width 3 at y = 10 spans 9 to
  // 12, which is rows 9, 10 and 11.
  cairo_move_to(cr, points[0].x + 0.5, points[0].y + 0.5);
  for (std::size_t i = 1; i < points.size(); ++i) cairo_line_to(cr, points[i].x + 0.5, points[i].y + 0.5);
  if (closed) cairo_close_path(cr);
  cairo_set_line_width(cr, pen.width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);
}

// Callers turn a negative count into 0 first, so it fails the minimum here instead of becoming a
// huge unsigned number.
bool ValidPoints(const POINT* points, std::size_t count, std::size_t minimum) {
  if (points != nullptr && count >= minimum) return true;
  SetLastError(ERROR_INVALID_PARAMETER);
  return false;
}

}  // namespace

// Takes the brush by handle, so it need not be selected, and draws no outline. A hollow brush or a
// rectangle with nothing visible still counts as success.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  std::lock_guard lock(gdi::Lock());
  gdi::DcData* context = gdi::FindDc(dc);
  if (context == nullptr) return 0;
  gdi::Object* fill = gdi::Find(brush, Kind::Brush);
  if (rect == nullptr || fill == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  gdi::Canvas canvas(*context);
  const RECT& visible = canvas.visible();
  // Clipping first means the width and height are taken from small numbers, even for extreme
  // rectangles. Reversed edges are not swapped as in DrawBox; they draw nothing.
  RECT shown{std::max(rect->left, visible.left), std::max(rect->top, visible.top), std::min(rect->right, visible.right),
             std::min(rect->bottom, visible.bottom)};
  if (fill->brush.hollow || shown.right <= shown.left || shown.bottom <= shown.top) return 1;
  cairo_rectangle(canvas.cr(), shown.left, shown.top, shown.right - shown.left, shown.bottom - shown.top);
  canvas.SetColor(fill->brush.color);
  cairo_fill(canvas.cr());
  return 1;
}

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) { return DrawBox(dc, left, top, right, bottom, 0, 0); }

BOOL RoundRect(HDC dc, int left, int top, int right, int bottom, int ellipse_width, int ellipse_height) {
  // The caller gives the full size of the corner ellipse, DrawBox wants radii: a width of 9
  // becomes 4.5. The sign is ignored.
  return DrawBox(dc, left, top, right, bottom, std::abs(ellipse_width) / 2.0, std::abs(ellipse_height) / 2.0);
}

BOOL Ellipse(HDC dc, int left, int top, int right, int bottom) {
  return DrawBox(dc, left, top, right, bottom, std::abs(right - left) / 2.0, std::abs(bottom - top) / 2.0);
}

BOOL LineTo(HDC dc, int x, int y) {
  std::lock_guard lock(gdi::Lock());
  gdi::DcData* context = gdi::FindDc(dc);
  if (context == nullptr) return FALSE;
  POINT line[] = {context->position, {x, y}};
  gdi::Canvas canvas(*context);
  StrokePoints(canvas, gdi::SelectedPen(*context), line, false);
  // The position moves even when a null pen drew nothing, and it keeps the unclamped point.
  context->position = {x, y};
  return TRUE;
}

BOOL Polyline(HDC dc, const POINT* points, int count) {
  std::lock_guard lock(gdi::Lock());
  gdi::DcData* context = gdi::FindDc(dc);
  if (context == nullptr) return FALSE;
  if (!ValidPoints(points, count < 0 ? 0 : static_cast<std::size_t>(count), 2)) return FALSE;
  gdi::Canvas canvas(*context);
  StrokePoints(canvas, gdi::SelectedPen(*context), std::span(points, static_cast<std::size_t>(count)), false);
  return TRUE;
}

BOOL Polygon(HDC dc, const POINT* points, int count) {
  std::lock_guard lock(gdi::Lock());
  gdi::DcData* context = gdi::FindDc(dc);
  if (context == nullptr) return FALSE;
  if (!ValidPoints(points, count < 0 ? 0 : static_cast<std::size_t>(count), 2)) return FALSE;
  std::span figure(points, static_cast<std::size_t>(count));
  gdi::Canvas canvas(*context);
  cairo_t* cr = canvas.cr();
  const gdi::BrushData& brush = gdi::SelectedBrush(*context);
  if (!brush.hollow) {
    // The fill runs along the whole coordinates, without the half pixel of the outline. For a
    // square from 0 to 10 it covers pixels 0 to 9, and the outline, drawn afterwards on top, adds
    // row and column 10.
    cairo_move_to(cr, figure[0].x, figure[0].y);
    for (POINT p : figure.subspan(1)) cairo_line_to(cr, p.x, p.y);
    cairo_close_path(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);  // GDI's ALTERNATE
    canvas.SetColor(brush.color);
    cairo_fill(cr);
  }
  StrokePoints(canvas, gdi::SelectedPen(*context), figure, true);
  return TRUE;
}

BOOL PolyBezier(HDC dc, const POINT* points, DWORD count) {
  std::lock_guard lock(gdi::Lock());
  gdi::DcData* context = gdi::FindDc(dc);
  if (context == nullptr) return FALSE;
  // One start point plus three for each curve, so 4, 7 and 10 points are valid and 5 is not.
  if (!ValidPoints(points, count, 4) || (count - 1) % 3 != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  gdi::Canvas canvas(*context);
  cairo_t* cr = canvas.cr();
  cairo_move_to(cr, points[0].x + 0.5, points[0].y + 0.5);
  for (DWORD i = 1; i + 2 < count; i += 3) {
    cairo_curve_to(cr, points[i].x + 0.5, points[i].y + 0.5, points[i + 1].x + 0.5, points[i + 1].y + 0.5,
                   points[i + 2].x + 0.5, points[i + 2].y + 0.5);
  }
  // The curve flattened to whole pixels, drawn as the same pen's polyline.
  cairo_path_t* flat = cairo_copy_path_flat(cr);
  // Copying leaves the curve in the context, where the next fill or stroke would paint it as well.
  cairo_new_path(cr);
  std::vector<POINT> polyline;
  // Each element is a header followed by its points, and its length counts both. A flattened path
  // has only moves and lines, with their one point at i + 1.
  for (int i = 0; i < flat->num_data; i += flat->data[i].header.length) {
    if (flat->data[i].header.type == CAIRO_PATH_CLOSE_PATH) continue;
    const auto& point = flat->data[i + 1].point;
    POINT p{static_cast<LONG>(std::lround(point.x - 0.5)), static_cast<LONG>(std::lround(point.y - 0.5))};
    // Rounding often lands neighbouring points on the same pixel, and repeats are dropped. If only
    // one point remains, StrokePoints draws nothing.
    if (polyline.empty() || polyline.back().x != p.x || polyline.back().y != p.y) polyline.push_back(p);
  }
  cairo_path_destroy(flat);
  StrokePoints(canvas, gdi::SelectedPen(*context), polyline, false);
  return TRUE;
}

COLORREF GetPixel(HDC dc, int x, int y) {
  std::lock_guard lock(gdi::Lock());
  gdi::DcData* context = gdi::FindDc(dc);
  if (context == nullptr) return CLR_INVALID;
  // The clip and the pixels are in surface coordinates, so the DC's origin is added before either
  // is used.
  int sx = x + context->origin.x;
  int sy = y + context->origin.y;
  const RECT& clip = context->clip;
  if (sx < clip.left || sx >= clip.right || sy < clip.top || sy >= clip.bottom) return CLR_INVALID;
  cairo_surface_t* surface = context->surface;
  // Cairo may hold back drawing, so it has to be flushed before the pixels are read directly.
  cairo_surface_flush(surface);
  if (gdi::IsMonochrome(surface)) return gdi::MonoBit(surface, sx, sy) ? RGB(255, 255, 255) : RGB(0, 0, 0);
  const unsigned char* row =
      cairo_image_surface_get_data(surface) + static_cast<std::ptrdiff_t>(sy) * cairo_image_surface_get_stride(surface);
  // Cairo keeps red in bits 16 to 23 and blue lowest, while a COLORREF has red lowest: the pixel
  // 0x00112233 comes back as 0x00332211.
  std::uint32_t pixel = reinterpret_cast<const std::uint32_t*>(row)[sx];
  return RGB(static_cast<BYTE>(pixel >> 16), static_cast<BYTE>(pixel >> 8), static_cast<BYTE>(pixel));
}

}  // namespace tamrel::platform::win32k
