// Text laid out with pango for a GDI font: the requested face first, then
// faces that cover Latin and CJK, with fixed font options (grey
// anti-aliasing, no hinting, unhinted metrics) so the same text gives the
// same pixels on every run. Used under gdi::Lock().
#pragma once

#include <memory>
#include <string>

#include "platform/win32k/gdi_table.h"

// pango's own header comes after the platform's in every file that includes
// it: glib defines TRUE and FALSE as macros.
typedef struct _PangoLayout PangoLayout;

namespace tamrel::platform::win32k::text {

struct LayoutDeleter {
  void operator()(PangoLayout* layout) const;
};
using LayoutPtr = std::unique_ptr<PangoLayout, LayoutDeleter>;

// A layout of utf8 in font, unwrapped, without width.
LayoutPtr NewLayout(const gdi::FontData& font, const std::string& utf8);

// The font's em height in pixels, from CreateFontW's height.
double EmPixels(const gdi::FontData& font);

}  // namespace tamrel::platform::win32k::text
