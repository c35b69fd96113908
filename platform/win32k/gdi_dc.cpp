// Device contexts: the window surfaces' contexts the window manager opens,
// memory contexts, selection and the colour and mode state.
#include <algorithm>
#include <utility>

#include "platform/kernel32.h"
#include "platform/win32k/gdi.h"
#include "platform/win32k/gdi_table.h"
#include "platform/win32k/paint_target.h"

namespace tamrel::platform::win32k {
namespace {

using gdi::Kind;

// Every context starts with the objects Windows gives a new one: a black
// pen, a white brush and the stock font.
void SelectDefaults(gdi::DcData& dc) {
  dc.pen = gdi::Stock(BLACK_PEN);
  dc.brush = gdi::Stock(WHITE_BRUSH);
  dc.font = gdi::Stock(DEFAULT_GUI_FONT);
  // The counts are what keep a selected object in the table after its deletion, so each one added
  // here has to be taken back by DeselectAll when the context goes.
  for (HGDIOBJ object : {dc.pen, dc.brush, dc.font}) ++gdi::FindSelected(object)->selections;
}

// Points the context at the bitmap's pixels and resets its clip to the whole bitmap, so the 1 x 1
// default gives a clip of {0, 0, 1, 1}. The surface pointer is borrowed from the bitmap object and
// stays good only because the selection count holds that object in the table.
void UseBitmap(gdi::DcData& dc, HGDIOBJ bitmap, gdi::Object& object, HDC self) {
  dc.bitmap = bitmap;
  dc.surface = object.bitmap.surface.get();
  dc.clip = {0, 0, cairo_image_surface_get_width(dc.surface), cairo_image_surface_get_height(dc.surface)};
  ++object.selections;
  // The stock bitmap records no holder, since many memory contexts share it at once.
  if (!object.stock) object.bitmap.selectedInto = self;
}

// Must run before the context itself is released, because it reads the handles out of the context.
// The bitmap is null for a context opened on a window surface, which has a surface but no bitmap
// object.
void DeselectAll(const gdi::DcData& dc) {
  for (HGDIOBJ object : {dc.pen, dc.brush, dc.font, dc.bitmap}) {
    if (object != nullptr) gdi::Deselect(object);
  }
}

}  // namespace

// The context keeps the bare surface pointer without taking a reference, so the surface has to
// outlive it, until CloseSurfaceDC.
HDC OpenSurfaceDC(cairo_surface_t* surface, POINT origin, RECT clip) {
  if (surface == nullptr || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return nullptr;
  std::lock_guard lock(gdi::Lock());
  auto object = std::make_unique<gdi::Object>();
  object->kind = Kind::Dc;
  gdi::DcData& dc = object->dc;
  dc.surface = surface;
  dc.origin = origin;
  // Pixel access relies on the clip lying within the surface. On an 800 x 600 surface, {-5, 10,
  // 900, 700} becomes {0, 10, 800, 600}; a clip wholly outside ends up with crossed edges and so
  // holds no pixel.
  dc.clip = {std::max(clip.left, 0), std::max(clip.top, 0),
             std::min(clip.right, cairo_image_surface_get_width(surface)),
             std::min(clip.bottom, cairo_image_surface_get_height(surface))};
  SelectDefaults(dc);
  return static_cast<HDC>(gdi::Insert(std::move(object)));
}

BOOL CloseSurfaceDC(HDC dc) {
  std::lock_guard lock(gdi::Lock());
  gdi::Object* object = gdi::Find(dc, Kind::Dc);
  if (object == nullptr || object->dc.memory) return FALSE;
  DeselectAll(object->dc);
  gdi::Release(dc);
  return TRUE;
}

// The given context is only checked, and nothing is copied from it; null is accepted as well.
HDC CreateCompatibleDC(HDC dc) {
  std::lock_guard lock(gdi::Lock());
  if (dc != nullptr && gdi::FindDc(dc) == nullptr) return nullptr;
  auto object = std::make_unique<gdi::Object>();
  object->kind = Kind::Dc;
  object->dc.memory = true;
  SelectDefaults(object->dc);
  // Taken before the move, and still good after it: the move hands over ownership while the object
  // stays where it is on the heap. UseBitmap has to wait for Insert because it needs the new
  // handle.
  gdi::DcData* data = &object->dc;
  HDC handle = static_cast<HDC>(gdi::Insert(std::move(object)));
  HGDIOBJ bitmap = gdi::DefaultBitmap();
  UseBitmap(*data, bitmap, *gdi::FindSelected(bitmap), handle);
  return handle;
}

BOOL DeleteDC(HDC dc) {
  std::lock_guard lock(gdi::Lock());
  gdi::Object* object = gdi::Find(dc, Kind::Dc);
  // A window's context goes back through ReleaseDC or EndPaint, never here.
  if (object == nullptr || !object->dc.memory) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  DeselectAll(object->dc);
  gdi::Release(dc);
  return TRUE;
}

// Returns the handle that was selected before, null for a bad context or a refused bitmap, and
// HGDI_ERROR for a handle that cannot be selected. An object whose deletion is pending counts as
// not found, so it cannot be selected again.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  std::lock_guard lock(gdi::Lock());
  gdi::DcData* context = gdi::FindDc(dc);
  if (context == nullptr) return nullptr;
  gdi::Object* found = gdi::FindAny(object);
  if (found == nullptr || found->kind == Kind::Dc || found->kind == Kind::Icon) {
    SetLastError(ERROR_INVALID_HANDLE);
    return HGDI_ERROR;
  }
  if (found->kind == Kind::Bitmap) {
    // Only a memory context holds a bitmap, and a bitmap lives in one
    // context at a time (the shared 1 x 1 default excepted).
    if (!context->memory) return nullptr;
    if (object == context->bitmap) return object;
    if (!found->stock && found->bitmap.selectedInto != nullptr) return nullptr;
    HGDIOBJ previous = context->bitmap;
    // This may erase the previous bitmap if its deletion was waiting, so the surface pointer in
    // the context is stale until UseBitmap replaces it on the next line. The lock keeps others
    // from seeing that state.
    gdi::Deselect(previous);
    UseBitmap(*context, object, *found, dc);
    return previous;
  }
  HGDIOBJ* slot = found->kind == Kind::Pen     ? &context->pen
                  : found->kind == Kind::Brush ? &context->brush
                                               : &context->font;
  // All three slots are filled from creation on, so there is a previous handle to return and to
  // deselect.
  HGDIOBJ previous = *slot;
  if (previous == object) return previous;
  ++found->selections;
  *slot = object;
  gdi::Deselect(previous);
  return previous;
}

int GetDeviceCaps(HDC dc, int index) {
  {
    std::lock_guard lock(gdi::Lock());
    gdi::DcData* context = gdi::FindDc(dc);
    if (context == nullptr) return 0;
    switch (index) {
      case HORZRES:
        return cairo_image_surface_get_width(context->surface);
      case VERTRES:
        return cairo_image_surface_get_height(context->surface);
      case BITSPIXEL:
        // Every context here belongs to the one 32-bit display, memory
        // contexts included, whatever bitmap they hold.
        return 32;
      case LOGPIXELSX:
      case LOGPIXELSY:
        break;
      default:
        return 0;
    }
  }
  // The DPI belongs to the window manager, asked without holding our lock.
  return static_cast<int>(CurrentSystemDpi());
}

COLORREF SetTextColor(HDC dc, COLORREF color) {
  std::lock_guard lock(gdi::Lock());
  gdi::DcData* context = gdi::FindDc(dc);
  if (context == nullptr) return CLR_INVALID;
  // Only the three colour bytes are kept, so an old colour set here can't be mistaken for
  // CLR_INVALID, which has all bits set.
  return std::exchange(context->textColor, color & 0x00FFFFFF);
}

COLORREF SetBkColor(HDC dc, COLORREF color) {
  std::lock_guard lock(gdi::Lock());
  gdi::DcData* context = gdi::FindDc(dc);
  if (context == nullptr) return CLR_INVALID;
  return std::exchange(context->backColor, color & 0x00FFFFFF);
}

int SetBkMode(HDC dc, int mode) {
  std::lock_guard lock(gdi::Lock());
  gdi::DcData* context = gdi::FindDc(dc);
  if (context == nullptr) return 0;
  if (mode != TRANSPARENT && mode != OPAQUE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return std::exchange(context->backMode, mode);
}

BOOL MoveToEx(HDC dc, int x, int y, POINT* previous) {
  std::lock_guard lock(gdi::Lock());
  gdi::DcData* context = gdi::FindDc(dc);
  if (context == nullptr) return FALSE;
  if (previous != nullptr) *previous = context->position;
  // Kept in logical coordinates and unclamped; StrokePoints clamps when LineTo draws from here.
  context->position = {x, y};
  return TRUE;
}

}  // namespace tamrel::platform::win32k
