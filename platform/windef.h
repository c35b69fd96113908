// The basic types of the window system shared by user32, gdi32 and shell32:
// handles, the message parameters, points, rectangles and colours, with the
// sizes of 64-bit Windows.
#pragma once

#include <cstdint>

#include "platform/windows_types.h"

namespace tamrel::platform {

using UINT = std::uint32_t;
using LONG = std::int32_t;
using WORD = std::uint16_t;
using ATOM = std::uint16_t;
using PVOID = void*;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using UINT_PTR = std::uintptr_t;
using COLORREF = DWORD;
using HINSTANCE = void*;
using HGLOBAL = void*;
using HGDIOBJ = void*;

// Each handle points to its own struct that is only declared here, so passing an HDC where an HWND
// is wanted fails to compile. HGDIOBJ is void*, so it takes a brush, pen or font unasked, but
// turning it back needs a cast.
struct HWND__;
using HWND = HWND__*;
struct HDC__;
using HDC = HDC__*;
struct HBRUSH__;
using HBRUSH = HBRUSH__*;
struct HPEN__;
using HPEN = HPEN__*;
struct HFONT__;
using HFONT = HFONT__*;
struct HBITMAP__;
using HBITMAP = HBITMAP__*;
struct HICON__;
using HICON = HICON__*;
using HCURSOR = HICON;
struct HMENU__;
using HMENU = HMENU__*;

struct POINT {
  LONG x;
  LONG y;
};

struct SIZE {
  LONG cx;
  LONG cy;
};

// By Windows convention right and bottom lie just outside the area: left 10 and right 30 make a
// width of 20.
struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};

// 0x00BBGGRR: red in the lowest byte.
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
  // RGB(0x12, 0x34, 0x56) gives 0x00563412.
  return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}
constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c & 0xFF); }
constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>((c >> 8) & 0xFF); }
constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>((c >> 16) & 0xFF); }

constexpr WORD LOWORD(std::uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
// The result is unsigned: a coordinate of -5 packed here reads as 65531 until it is cast to a
// signed 16-bit type.
constexpr WORD HIWORD(std::uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
constexpr LPARAM MAKELPARAM(WORD low, WORD high) {
  // Going through the unsigned DWORD keeps a set top bit from spreading into the upper half:
  // MAKELPARAM(0, 0x8000) is 0x80000000, a positive LPARAM.
  return static_cast<LPARAM>(static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16));
}
constexpr WPARAM MAKEWPARAM(WORD low, WORD high) {
  return static_cast<WPARAM>(static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16));
}

}  // namespace tamrel::platform
