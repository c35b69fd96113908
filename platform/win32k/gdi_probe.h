// What tests may ask the drawing side beyond gdi32's calls: how many objects
// the program holds, and whether a text finds a glyph for every character.
#pragma once

#include <cstddef>
#include <string>

#include "platform/windef.h"

namespace tamrel::platform::win32k {

// Live brushes, pens, fonts, bitmaps, icons and device contexts, stock
// objects not counted. An object whose DeleteObject waits for it to be
// deselected still counts.
std::size_t LiveGdiObjectCount();

// Characters of utf8 that the font selected into dc draws as a missing
// glyph box; -1 for a bad DC or text.
int UnknownGlyphCount(HDC dc, const std::string& utf8);

}  // namespace tamrel::platform::win32k
