// The exported functions of the stand-in "gdi32.dll": each forwards to the window
// system's implementation in platform/win32k/gdi.h.

#include "platform/win32k/gdi.h"
#include "platform/wingdi.h"

#pragma GCC visibility push(default)
namespace tamrel::platform::win32 {

HBRUSH CreateSolidBrush(COLORREF color) { return win32k::CreateSolidBrush(color); }
HPEN CreatePen(int style, int width, COLORREF color) { return win32k::CreatePen(style, width, color); }
HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strike_out, DWORD char_set, DWORD out_precision, DWORD clip_precision, DWORD quality,
                  DWORD pitch_and_family, LPCWSTR face_name) {
  return win32k::CreateFontW(height, width, escapement, orientation, weight, italic, underline, strike_out, char_set,
                             out_precision, clip_precision, quality, pitch_and_family, face_name);
}
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bits_per_pixel, const void* bits) {
  return win32k::CreateBitmap(width, height, planes, bits_per_pixel, bits);
}
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
  return win32k::CreateCompatibleBitmap(dc, width, height);
}
HGDIOBJ GetStockObject(int index) { return win32k::GetStockObject(index); }
BOOL DeleteObject(HGDIOBJ object) { return win32k::DeleteObject(object); }
DWORD GetObjectType(HGDIOBJ object) { return win32k::GetObjectType(object); }
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) { return win32k::SelectObject(dc, object); }
HDC CreateCompatibleDC(HDC dc) { return win32k::CreateCompatibleDC(dc); }
BOOL DeleteDC(HDC dc) { return win32k::DeleteDC(dc); }
int GetDeviceCaps(HDC dc, int index) { return win32k::GetDeviceCaps(dc, index); }
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int source_x, int source_y, DWORD rop) {
  return win32k::BitBlt(dest, x, y, width, height, source, source_x, source_y, rop);
}
COLORREF SetTextColor(HDC dc, COLORREF color) { return win32k::SetTextColor(dc, color); }
COLORREF SetBkColor(HDC dc, COLORREF color) { return win32k::SetBkColor(dc, color); }
int SetBkMode(HDC dc, int mode) { return win32k::SetBkMode(dc, mode); }
BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count) { return win32k::TextOutW(dc, x, y, text, count); }
BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, SIZE* size) {
  return win32k::GetTextExtentPoint32W(dc, text, count, size);
}
BOOL MoveToEx(HDC dc, int x, int y, POINT* previous) { return win32k::MoveToEx(dc, x, y, previous); }
BOOL LineTo(HDC dc, int x, int y) { return win32k::LineTo(dc, x, y); }
BOOL Polyline(HDC dc, const POINT* points, int count) { return win32k::Polyline(dc, points, count); }
BOOL Polygon(HDC dc, const POINT* points, int count) { return win32k::Polygon(dc, points, count); }
BOOL PolyBezier(HDC dc, const POINT* points, DWORD count) { return win32k::PolyBezier(dc, points, count); }
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) {
  return win32k::Rectangle(dc, left, top, right, bottom);
}
BOOL RoundRect(HDC dc, int left, int top, int right, int bottom, int ellipse_width, int ellipse_height) {
  return win32k::RoundRect(dc, left, top, right, bottom, ellipse_width, ellipse_height);
}
BOOL Ellipse(HDC dc, int left, int top, int right, int bottom) { return win32k::Ellipse(dc, left, top, right, bottom); }
COLORREF GetPixel(HDC dc, int x, int y) { return win32k::GetPixel(dc, x, y); }

}  // namespace tamrel::platform::win32
#pragma GCC visibility pop
