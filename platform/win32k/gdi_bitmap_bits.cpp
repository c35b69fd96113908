#include "platform/win32k/gdi_bitmap_bits.h"

#include <bit>

namespace tamrel::platform::win32k::gdi {
namespace {

// Where pixel x of an A1 row lives: cairo orders the bits of each 32-bit
// word by the machine's endianness, so on a little-endian machine the first
// pixel is the lowest bit of the first byte.
std::uint8_t* MonoByte(cairo_surface_t* a1, int x, int y, std::uint8_t& mask) {
  int bit = x % 8;
  mask = static_cast<std::uint8_t>(std::endian::native == std::endian::little ? 1u << bit : 0x80u >> bit);
  return cairo_image_surface_get_data(a1) + static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(a1) + x / 8;
}

}  // namespace

bool MonoBit(cairo_surface_t* a1, int x, int y) {
  std::uint8_t mask = 0;
  return (*MonoByte(a1, x, y, mask) & mask) != 0;
}

void SetMonoBit(cairo_surface_t* a1, int x, int y, bool set) {
  std::uint8_t mask = 0;
  std::uint8_t* byte = MonoByte(a1, x, y, mask);
  *byte = set ? (*byte | mask) : (*byte & ~mask);
}

void LoadBits(cairo_surface_t* surface, const void* bits) {
  const auto* source = static_cast<const std::uint8_t*>(bits);
  int width = cairo_image_surface_get_width(surface);
  int height = cairo_image_surface_get_height(surface);
  cairo_surface_flush(surface);
  if (cairo_image_surface_get_format(surface) == CAIRO_FORMAT_A1) {
    int rowBytes = MonochromeRowBytes(width);
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* row = source + static_cast<std::ptrdiff_t>(y) * rowBytes;
      for (int x = 0; x < width; ++x) SetMonoBit(surface, x, y, (row[x / 8] & (0x80u >> (x % 8))) != 0);
    }
  } else {
    // RGB24 keeps each pixel as a native 32-bit 0x00RRGGBB; Windows rows
    // hold the bytes B, G, R, A.
    int stride = cairo_image_surface_get_stride(surface);
    std::uint8_t* data = cairo_image_surface_get_data(surface);
    for (int y = 0; y < height; ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
      const std::uint8_t* in = source + static_cast<std::ptrdiff_t>(y) * width * 4;
      for (int x = 0; x < width; ++x, in += 4) {
        row[x] = static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
                 (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
      }
    }
  }
  cairo_surface_mark_dirty(surface);
}

}  // namespace tamrel::platform::win32k::gdi
