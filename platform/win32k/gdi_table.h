// The drawing side's objects: one handle table for brushes, pens, fonts,
// bitmaps, icons and device contexts, under one lock that every drawing call
// holds for its whole length, so no object can be freed while it is drawn
// with. Nothing here calls back into the window manager.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/windef.h"
#include "platform/wingdi.h"

namespace tamrel::platform::win32k::gdi {

enum class Kind { Brush, Pen, Font, Bitmap, Icon, Dc };

struct BrushData {
  COLORREF color = 0;
  bool hollow = false;
};

struct PenData {
  int style = PS_SOLID;
  int width = 1;
  COLORREF color = 0;
};

struct FontData {
  int height = 0;  // as CreateFontW takes it: < 0 em height, > 0 cell height, 0 default
  int weight = FW_NORMAL;
  bool italic = false;
  bool underline = false;
  bool strikeOut = false;
  std::string face;  // UTF-8; empty for the default face
};

// The pixels of a bitmap: CAIRO_FORMAT_RGB24 for colour, CAIRO_FORMAT_A1
// (a set bit is white) for monochrome.
struct SurfaceDeleter {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

struct BitmapData {
  SurfacePtr surface;
  HDC selectedInto = nullptr;
};

struct IconData {
  bool isIcon = true;
  DWORD hotspotX = 0;
  DWORD hotspotY = 0;
  SurfacePtr mask;
  SurfacePtr color;  // null for a monochrome icon
};

struct DcData {
  bool memory = false;
  cairo_surface_t* surface = nullptr;  // the window's, or the selected bitmap's
  POINT origin{};
  RECT clip{};  // surface pixels, right and bottom exclusive
  HGDIOBJ pen = nullptr;
  HGDIOBJ brush = nullptr;
  HGDIOBJ font = nullptr;
  HGDIOBJ bitmap = nullptr;  // memory DCs only
  COLORREF textColor = RGB(0, 0, 0);
  COLORREF backColor = RGB(255, 255, 255);
  int backMode = OPAQUE;
  POINT position{};
};

struct Object {
  Kind kind;
  bool stock = false;
  // DeleteObject came while the object was selected: it goes when the last
  // DC lets go of it.
  bool deletePending = false;
  int selections = 0;
  BrushData brush;
  PenData pen;
  FontData font;
  BitmapData bitmap;
  IconData icon;
  DcData dc;
};

std::mutex& Lock();

// Adds an object and gives its new handle (never one given before).
void* Insert(std::unique_ptr<Object> object);
// The live object of handle with that kind, or null (also for an object
// whose deletion is pending, which callers may no longer use).
Object* Find(const void* handle, Kind kind);
Object* FindAny(const void* handle);
// The object even when its deletion is pending, for the DC that still holds it.
Object* FindSelected(const void* handle);
// Frees handle's object now, or marks it to go when deselected; stock
// objects stay.
void Release(const void* handle);
// One DC stops using an object it had selected.
void Deselect(const void* handle);
std::size_t LiveCount();

// The live DC of handle, or null with ERROR_INVALID_HANDLE set.
DcData* FindDc(const void* handle);
// What a DC has selected (selected objects stay until deselected).
const PenData& SelectedPen(const DcData& dc);
const BrushData& SelectedBrush(const DcData& dc);
const FontData& SelectedFont(const DcData& dc);

// Stock objects (GetStockObject's indices), made at first use under Lock().
void* Stock(int index);
// The bitmap every memory DC starts with: 1 x 1 monochrome, never freed.
void* DefaultBitmap();

SurfacePtr NewSurface(cairo_format_t format, int width, int height);
SurfacePtr CopySurface(cairo_surface_t* surface);
bool IsMonochrome(cairo_surface_t* surface);

}  // namespace tamrel::platform::win32k::gdi
