// Brushes, pens, fonts and bitmaps: making, typing and deleting them.
#include <algorithm>

#include "platform/kernel32.h"
#include "platform/utf16.h"
#include "platform/win32k/gdi.h"
#include "platform/win32k/gdi_bitmap_bits.h"
#include "platform/win32k/gdi_probe.h"
#include "platform/win32k/gdi_table.h"
#include "platform/win32k/paint_target.h"

namespace tamrel::platform::win32k {
namespace {

using gdi::Kind;

constexpr int kMaxPenWidth = 1 << 16;

std::unique_ptr<gdi::Object> NewObject(Kind kind) {
  auto object = std::make_unique<gdi::Object>();
  object->kind = kind;
  return object;
}

// The caller holds the lock, as Insert changes the shared table. Without bits the bitmap keeps the
// zeroed pixels cairo creates it with, which are black in both formats.
HBITMAP NewBitmap(cairo_format_t format, int width, int height, const void* bits) {
  gdi::SurfacePtr surface = gdi::NewSurface(format, width, height);
  if (surface == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (bits != nullptr) gdi::LoadBits(surface.get(), bits);
  auto object = NewObject(Kind::Bitmap);
  object->bitmap.surface = std::move(surface);
  return static_cast<HBITMAP>(gdi::Insert(std::move(object)));
}

}  // namespace

HBRUSH CreateSolidBrush(COLORREF color) {
  std::lock_guard lock(gdi::Lock());
  auto object = NewObject(Kind::Brush);
  object->brush.color = color & 0x00FFFFFF;
  return static_cast<HBRUSH>(gdi::Insert(std::move(object)));
}

HPEN CreatePen(int style, int width, COLORREF color) {
  // The other styles are refused before anything is made, so the drawing code has just solid and
  // null pens to deal with.
  if (style != PS_SOLID && style != PS_NULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard lock(gdi::Lock());
  auto object = NewObject(Kind::Pen);
  object->pen.style = style;
  // Width 0 is one pixel whatever the scale; the top bound keeps the
  // arithmetic of outlines within range.
  object->pen.width = std::clamp(width, 1, kMaxPenWidth);
  object->pen.color = color & 0x00FFFFFF;
  return static_cast<HPEN>(gdi::Insert(std::move(object)));
}

// The unnamed parameters have no effect on the font. The face name is converted before the lock is
// taken, so bad UTF-16 fails without touching the table.
HFONT CreateFontW(int height, int /*width*/, int /*escapement*/, int /*orientation*/, int weight, DWORD italic,
                  DWORD underline, DWORD strike_out, DWORD /*char_set*/, DWORD /*out_precision*/,
                  DWORD /*clip_precision*/, DWORD /*quality*/, DWORD /*pitch_and_family*/, LPCWSTR face_name) {
  std::string face;
  // A null name is no error; the font then carries an empty face.
  if (face_name != nullptr) {
    auto utf8 = Utf16ToUtf8(face_name);
    if (!utf8) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    face = *utf8;
  }
  std::lock_guard lock(gdi::Lock());
  auto object = NewObject(Kind::Font);
  object->font.height = height;
  // Zero and negative weights mean normal and the top is 1000: 0 gives FW_NORMAL, 700 stays, 1500
  // becomes 1000.
  object->font.weight = weight <= 0 ? FW_NORMAL : std::min(weight, 1000);
  object->font.italic = italic != 0;
  object->font.underline = underline != 0;
  object->font.strikeOut = strike_out != 0;
  object->font.face = std::move(face);
  return static_cast<HFONT>(gdi::Insert(std::move(object)));
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bits_per_pixel, const void* bits) {
  // Negative sizes are errors, while a zero size passes here and is handled below.
  if (width < 0 || height < 0 || planes != 1 || (bits_per_pixel != 1 && bits_per_pixel != 32)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard lock(gdi::Lock());
  // An empty bitmap is the shared stock one, not a new object. Deleting it succeeds and changes
  // nothing, because Release leaves stock objects alone.
  if (width == 0 || height == 0) return static_cast<HBITMAP>(gdi::DefaultBitmap());
  return NewBitmap(bits_per_pixel == 1 ? CAIRO_FORMAT_A1 : CAIRO_FORMAT_RGB24, width, height, bits);
}

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
  if (width < 0 || height < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard lock(gdi::Lock());
  gdi::Object* context = gdi::Find(dc, Kind::Dc);
  if (context == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (width == 0 || height == 0) return static_cast<HBITMAP>(gdi::DefaultBitmap());
  // A memory DC makes bitmaps like the one it holds, so one that still holds
  // its 1 x 1 default gives monochrome: the classic trap, as on Windows.
  bool monochrome = context->dc.memory && gdi::IsMonochrome(context->dc.surface);
  return NewBitmap(monochrome ? CAIRO_FORMAT_A1 : CAIRO_FORMAT_RGB24, width, height, nullptr);
}

// Gives null for an index the table has no stock object for. The handle is the same on each call,
// since the object is made once and kept.
HGDIOBJ GetStockObject(int index) {
  std::lock_guard lock(gdi::Lock());
  return gdi::Stock(index);
}

// Succeeds for a selected object too, but Release then only marks it. From that moment FindAny no
// longer returns it, so a second DeleteObject fails, while the contexts holding it go on drawing
// with it until the last one deselects it. Contexts and icons are refused here.
BOOL DeleteObject(HGDIOBJ object) {
  std::lock_guard lock(gdi::Lock());
  gdi::Object* found = gdi::FindAny(object);
  if (found == nullptr || found->kind == Kind::Dc || found->kind == Kind::Icon) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  gdi::Release(object);
  return TRUE;
}

DWORD GetObjectType(HGDIOBJ object) {
  std::lock_guard lock(gdi::Lock());
  gdi::Object* found = gdi::FindAny(object);
  // Icons share the table but have no type to report, so they are treated like an unknown handle.
  // That leaves the Icon case below just to complete the switch.
  if (found == nullptr || found->kind == Kind::Icon) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  switch (found->kind) {
    case Kind::Brush:
      return OBJ_BRUSH;
    case Kind::Pen:
      return OBJ_PEN;
    case Kind::Font:
      return OBJ_FONT;
    case Kind::Bitmap:
      return OBJ_BITMAP;
    case Kind::Dc:
      return found->dc.memory ? OBJ_MEMDC : OBJ_DC;
    case Kind::Icon:
      break;
  }
  return 0;
}

// The bitmap object keeps ownership of the surface: the caller must not destroy it, and the
// pointer is good only while the bitmap stays in the table. The lock covers the lookup, not later
// use of the pixels.
cairo_surface_t* BitmapSurface(HBITMAP bitmap) {
  std::lock_guard lock(gdi::Lock());
  gdi::Object* found = gdi::Find(bitmap, Kind::Bitmap);
  return found == nullptr ? nullptr : found->bitmap.surface.get();
}

// Takes the lock itself because LiveCount walks the table without one.
std::size_t LiveGdiObjectCount() {
  std::lock_guard lock(gdi::Lock());
  return gdi::LiveCount();
}

}  // namespace tamrel::platform::win32k
