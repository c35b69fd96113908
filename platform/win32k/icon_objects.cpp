// Icons: copies of a mask and a colour bitmap, made from bitmaps the caller
// keeps, and handed back as new bitmaps the caller deletes, as on Windows.
#include "platform/kernel32.h"
#include "platform/win32k/gdi_table.h"
#include "platform/win32k/user.h"

namespace tamrel::platform::win32k {
namespace {

using gdi::Kind;

constexpr int kStockIconSize = 32;

// The stock application icon: a small window, a white page under a blue
// title bar in a dark frame, fully opaque.
void* StockApplicationIcon() {
  static void* icon = [] {
    auto object = std::make_unique<gdi::Object>();
    object->kind = Kind::Icon;
    object->stock = true;
    object->icon.mask = gdi::NewSurface(CAIRO_FORMAT_A1, kStockIconSize, kStockIconSize);
    object->icon.color = gdi::NewSurface(CAIRO_FORMAT_RGB24, kStockIconSize, kStockIconSize);
    object->icon.hotspotX = kStockIconSize / 2;
    object->icon.hotspotY = kStockIconSize / 2;
    cairo_t* cr = cairo_create(object->icon.color.get());
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    cairo_rectangle(cr, 2, 4, 28, 24);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.0, 0.4, 0.8);
    cairo_rectangle(cr, 3, 5, 26, 5);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, 3, 10, 26, 17);
    cairo_fill(cr);
    cairo_destroy(cr);
    return gdi::Insert(std::move(object));
  }();
  return icon;
}

gdi::IconData* FindIcon(HICON icon) {
  gdi::Object* object = gdi::Find(icon, Kind::Icon);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_CURSOR_HANDLE);
    return nullptr;
  }
  return &object->icon;
}

HBITMAP NewBitmapCopy(cairo_surface_t* surface) {
  gdi::SurfacePtr copy = gdi::CopySurface(surface);
  if (copy == nullptr) return nullptr;
  auto object = std::make_unique<gdi::Object>();
  object->kind = Kind::Bitmap;
  object->bitmap.surface = std::move(copy);
  return static_cast<HBITMAP>(gdi::Insert(std::move(object)));
}

}  // namespace

HICON CreateIconIndirect(ICONINFO* info) {
  if (info == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard lock(gdi::Lock());
  gdi::Object* mask = gdi::Find(info->hbmMask, Kind::Bitmap);
  gdi::Object* color = info->hbmColor == nullptr ? nullptr : gdi::Find(info->hbmColor, Kind::Bitmap);
  if (mask == nullptr || (info->hbmColor != nullptr && color == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto object = std::make_unique<gdi::Object>();
  object->kind = Kind::Icon;
  gdi::IconData& icon = object->icon;
  icon.isIcon = info->fIcon != FALSE;
  icon.mask = gdi::CopySurface(mask->bitmap.surface.get());
  if (color != nullptr) icon.color = gdi::CopySurface(color->bitmap.surface.get());
  if (icon.mask == nullptr || (color != nullptr && icon.color == nullptr)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (icon.isIcon) {
    // An icon's hot spot is always its centre; a monochrome icon's mask
    // holds the AND and XOR halves one above the other.
    cairo_surface_t* image = color != nullptr ? icon.color.get() : icon.mask.get();
    int height = cairo_image_surface_get_height(image);
    icon.hotspotX = static_cast<DWORD>(cairo_image_surface_get_width(image) / 2);
    icon.hotspotY = static_cast<DWORD>((color != nullptr ? height : height / 2) / 2);
  } else {
    icon.hotspotX = info->xHotspot;
    icon.hotspotY = info->yHotspot;
  }
  return static_cast<HICON>(gdi::Insert(std::move(object)));
}

BOOL DestroyIcon(HICON icon) {
  std::lock_guard lock(gdi::Lock());
  if (FindIcon(icon) == nullptr) return FALSE;
  gdi::Release(icon);
  return TRUE;
}

BOOL GetIconInfo(HICON icon, ICONINFO* info) {
  if (info == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(gdi::Lock());
  gdi::IconData* found = FindIcon(icon);
  if (found == nullptr) return FALSE;
  HBITMAP mask = NewBitmapCopy(found->mask.get());
  HBITMAP color = found->color == nullptr ? nullptr : NewBitmapCopy(found->color.get());
  if (mask == nullptr || (found->color != nullptr && color == nullptr)) {
    if (mask != nullptr) gdi::Release(mask);
    if (color != nullptr) gdi::Release(color);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  *info = {found->isIcon ? TRUE : FALSE, found->hotspotX, found->hotspotY, mask, color};
  return TRUE;
}

HICON LoadIconW(HINSTANCE instance, LPCWSTR name) {
  // No module here carries icon resources: only the system's stock
  // application icon loads.
  if (instance == nullptr && name == IDI_APPLICATION) {
    std::lock_guard lock(gdi::Lock());
    return static_cast<HICON>(StockApplicationIcon());
  }
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

}  // namespace tamrel::platform::win32k
