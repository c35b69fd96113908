// A colour test surface with a device context onto it, and what the drawing
// tests ask of its pixels.
#pragma once

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32k/gdi.h"
#include "platform/win32k/paint_target.h"
#include "platform/win32k/user.h"

namespace tamrel::platform::win32k::testing {

inline constexpr COLORREF kWhite = RGB(255, 255, 255);
inline constexpr COLORREF kBlack = RGB(0, 0, 0);
inline constexpr COLORREF kRed = RGB(255, 0, 0);
inline constexpr COLORREF kGreen = RGB(0, 160, 0);
inline constexpr COLORREF kBlue = RGB(0, 0, 255);

class TestSurface {
 public:
  TestSurface(int width, int height, POINT origin = {0, 0}, const RECT* clip = nullptr)
      : surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height)) {
    cairo_t* cr = cairo_create(surface_);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_destroy(cr);
    dc_ = OpenSurfaceDC(surface_, origin, clip != nullptr ? *clip : RECT{0, 0, width, height});
  }
  ~TestSurface() {
    CloseSurfaceDC(dc_);
    cairo_surface_destroy(surface_);
  }
  TestSurface(const TestSurface&) = delete;
  TestSurface& operator=(const TestSurface&) = delete;

  HDC dc() const { return dc_; }
  cairo_surface_t* surface() const { return surface_; }
  int width() const { return cairo_image_surface_get_width(surface_); }
  int height() const { return cairo_image_surface_get_height(surface_); }

  // A surface pixel, whatever the DC's origin and clip.
  COLORREF At(int x, int y) const {
    cairo_surface_flush(surface_);
    const auto* row = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface_) +
                                                             y * cairo_image_surface_get_stride(surface_));
    std::uint32_t pixel = row[x];
    return RGB(static_cast<BYTE>(pixel >> 16), static_cast<BYTE>(pixel >> 8), static_cast<BYTE>(pixel));
  }

  std::vector<COLORREF> Pixels() const {
    std::vector<COLORREF> pixels;
    for (int y = 0; y < height(); ++y) {
      for (int x = 0; x < width(); ++x) pixels.push_back(At(x, y));
    }
    return pixels;
  }

  // The smallest rectangle (right and bottom exclusive) holding every pixel
  // that is not white; empty when there is none.
  RECT InkBounds() const {
    RECT ink{width(), height(), 0, 0};
    for (int y = 0; y < height(); ++y) {
      for (int x = 0; x < width(); ++x) {
        if (At(x, y) == kWhite) continue;
        ink.left = std::min<LONG>(ink.left, x);
        ink.top = std::min<LONG>(ink.top, y);
        ink.right = std::max<LONG>(ink.right, x + 1);
        ink.bottom = std::max<LONG>(ink.bottom, y + 1);
      }
    }
    return ink.right == 0 ? RECT{} : ink;
  }

 private:
  cairo_surface_t* surface_;
  HDC dc_ = nullptr;
};

inline bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

inline std::string Show(const RECT& r) {
  return "{" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
         std::to_string(r.bottom) + "}";
}

// Selects a new pen and brush into dc for one scope, then puts the previous
// ones back and deletes both.
class PenAndBrush {
 public:
  PenAndBrush(HDC dc, HGDIOBJ pen, HGDIOBJ brush)
      : dc_(dc), oldPen_(SelectObject(dc, pen)), oldBrush_(SelectObject(dc, brush)) {}
  ~PenAndBrush() {
    DeleteObject(SelectObject(dc_, oldPen_));
    DeleteObject(SelectObject(dc_, oldBrush_));
  }
  PenAndBrush(const PenAndBrush&) = delete;
  PenAndBrush& operator=(const PenAndBrush&) = delete;

 private:
  HDC dc_;
  HGDIOBJ oldPen_;
  HGDIOBJ oldBrush_;
};

}  // namespace tamrel::platform::win32k::testing
