// Block transfers between any two device contexts, with GDI's colour
// conversions between monochrome and colour pixels.
#include <algorithm>

#include "platform/kernel32.h"
#include "platform/win32k/gdi.h"
#include "platform/win32k/gdi_bitmap_bits.h"
#include "platform/win32k/gdi_canvas.h"
#include "platform/win32k/gdi_table.h"

namespace tamrel::platform::win32k {
namespace {

using gdi::Kind;

// The source rectangle copied out first, so a transfer within one surface
// reads nothing it has already written. Pixels beyond the source's edges
// read as zero.
gdi::SurfacePtr CopyOut(const gdi::DcData& source, int x, int y, int width, int height) {
  gdi::SurfacePtr copy = gdi::NewSurface(cairo_image_surface_get_format(source.surface), width, height);
  if (copy == nullptr) return nullptr;
  cairo_t* cr = cairo_create(copy.get());
  cairo_set_source_surface(cr, source.surface, -(x + source.origin.x), -(y + source.origin.y));
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  return copy;
}

// Colour to monochrome, as GDI converts: pixels of the source's background
// colour become white (1), all others black (0).
gdi::SurfacePtr ToMonochrome(cairo_surface_t* colour, COLORREF background) {
  int width = cairo_image_surface_get_width(colour);
  int height = cairo_image_surface_get_height(colour);
  gdi::SurfacePtr mono = gdi::NewSurface(CAIRO_FORMAT_A1, width, height);
  if (mono == nullptr) return nullptr;
  cairo_surface_flush(colour);
  cairo_surface_flush(mono.get());
  std::uint32_t wanted = (static_cast<std::uint32_t>(GetRValue(background)) << 16) |
                         (static_cast<std::uint32_t>(GetGValue(background)) << 8) | GetBValue(background);
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(
        cairo_image_surface_get_data(colour) + static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(colour));
    for (int x = 0; x < width; ++x) gdi::SetMonoBit(mono.get(), x, y, (row[x] & 0x00FFFFFF) == wanted);
  }
  cairo_surface_mark_dirty(mono.get());
  return mono;
}

}  // namespace

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int source_x, int source_y, DWORD rop) {
  std::lock_guard lock(gdi::Lock());
  gdi::Object* to = gdi::Find(dest, Kind::Dc);
  gdi::Object* from = gdi::Find(source, Kind::Dc);
  if (to == nullptr || from == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (rop != SRCCOPY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  gdi::Canvas canvas(to->dc);
  cairo_t* cr = canvas.cr();
  // Only what can show is copied, so a rectangle far larger than the
  // destination costs no more than the destination.
  const RECT& visible = canvas.visible();
  long long left = std::max<long long>(x, visible.left);
  long long top = std::max<long long>(y, visible.top);
  long long right = std::min<long long>(static_cast<long long>(x) + width, visible.right);
  long long bottom = std::min<long long>(static_cast<long long>(y) + height, visible.bottom);
  if (right <= left || bottom <= top) return TRUE;
  source_x = gdi::ClampCoordinate(source_x + (left - x));
  source_y = gdi::ClampCoordinate(source_y + (top - y));
  x = static_cast<int>(left);
  y = static_cast<int>(top);
  width = static_cast<int>(right - left);
  height = static_cast<int>(bottom - top);
  gdi::SurfacePtr block = CopyOut(from->dc, source_x, source_y, width, height);
  if (block == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  bool sourceMono = gdi::IsMonochrome(block.get());
  if (sourceMono && !canvas.monochrome()) {
    // Monochrome to colour: 0 bits take the destination's text colour and
    // 1 bits its background colour.
    cairo_rectangle(cr, x, y, width, height);
    cairo_clip(cr);
    canvas.SetColor(to->dc.textColor);
    cairo_paint(cr);
    canvas.SetColor(to->dc.backColor);
    cairo_mask_surface(cr, block.get(), x, y);
    return TRUE;
  }
  if (!sourceMono && canvas.monochrome()) {
    block = ToMonochrome(block.get(), from->dc.backColor);
    if (block == nullptr) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    }
  }
  cairo_set_source_surface(cr, block.get(), x, y);
  cairo_rectangle(cr, x, y, width, height);
  cairo_fill(cr);
  return TRUE;
}

}  // namespace tamrel::platform::win32k
