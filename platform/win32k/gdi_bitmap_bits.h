// Conversions between the bit layouts of Windows bitmaps and cairo images:
// a monochrome Windows row puts its first pixel in the top bit of a byte and
// pads to 16 bits; cairo's A1 packs pixels into native-endian 32-bit words.
#pragma once

#include <cairo.h>

#include <cstdint>

namespace tamrel::platform::win32k::gdi {

// Bytes in one row of a monochrome bitmap as CreateBitmap takes it.
inline int MonochromeRowBytes(int width) { return (width + 15) / 16 * 2; }

bool MonoBit(cairo_surface_t* a1, int x, int y);
void SetMonoBit(cairo_surface_t* a1, int x, int y, bool set);

// Fills a fresh surface from CreateBitmap's bits: 1 bit per pixel rows
// padded to 16 bits, or 32-bit BGRA rows. The surface's format says which.
void LoadBits(cairo_surface_t* surface, const void* bits);

}  // namespace tamrel::platform::win32k::gdi
