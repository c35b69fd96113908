// Thin operations over the window-system calls that every window of the
// single-window GUI shares: text conversion at the UTF-16 boundary, the
// create-use-delete sequences of GDI objects, message boxes and bringing a
// window to the front. Everything here runs on the GUI thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/wingdi.h"
#include "platform/winuser.h"

namespace tamrel::winclient {

using platform::COLORREF;
using platform::HBITMAP;
using platform::HDC;
using platform::HFONT;
using platform::HMENU;
using platform::HWND;
using platform::LPARAM;
using platform::LRESULT;
using platform::RECT;
using platform::UINT;
using platform::UINT_PTR;
using platform::WPARAM;

// The system DPI / 96, taken once at start before any window exists; 1 until
// then. Every 96-DPI position, size and font height goes through scaled.
inline double dpiScale = 1.0;

// value at scale 1; otherwise the integer part of value × dpiScale + 0.5.
int scaled(int value);

// Zero-terminated UTF-16 copy (c_str()); a text that cannot be passed to
// Windows (a zero character, malformed UTF-8) gives the empty text.
std::u16string utf16Ptr(std::string_view text);

// (window, message, first parameter, second parameter) to the result.
using windowProcedure = platform::WNDPROC;

// A class with no style, no extra bytes, the application icon and the
// arrow cursor, no background brush; the system's error when it fails.
base::Error registerWindowClass(std::string_view className, windowProcedure procedure);

// CreateWindowExW in this module with id as the menu / control id; the
// system's error when it fails.
base::Result<HWND> createWindow(platform::DWORD exStyle, std::string_view className, std::string_view title,
                                platform::DWORD style, int x, int y, int width, int height, HWND parent, int id);

// Dispatches the thread's messages until WM_QUIT or a GetMessageW failure.
void messageLoop();

void deleteObject(platform::HGDIOBJ object);
void deleteDC(HDC dc);

// Per-monitor v2 awareness, falling back to the system-wide flag.
void setProcessDPIAware();

// A "Segoe UI" font whose character height is height at 96 DPI, scaled.
HFONT createFont(int height, int weight);

void fillRectSolid(HDC dc, const RECT& rect, COLORREF color);
void drawTextFmt(HDC dc, std::string_view text, RECT& rect, UINT format);

// The window text; an empty text is read without GetWindowTextW.
std::string getText(HWND window);
void setText(HWND window, std::string_view text);

// Places the window of the given size in the middle of the screen, on top.
void centerOnScreen(HWND window, int width, int height);

// MB_OK with the error icon: every plain box of the GUI, notices included.
void messageBox(HWND owner, std::string_view title, std::string_view text);
// MB_YESNO with the information icon; true only for the answer Yes.
bool messageBoxYesNo(HWND owner, std::string_view title, std::string_view text);

// An off-screen context compatible with dc with a width × height bitmap
// selected into it; the handles are 0 as the system gives them on failure.
struct memoryCanvas {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
};
memoryCanvas doubleBuffer(HDC dc, int width, int height);
// Copies the whole canvas to dc at (0, 0), then deletes the canvas.
void blitAndRelease(HDC dc, const memoryCanvas& canvas, int width, int height);

// SetForegroundWindow, attaching to the foreground thread's input when the
// system refuses; then shows the window on top in every case.
void forceForeground(HWND window);

void appendMenuString(HMENU menu, UINT_PTR id, std::string_view text);
void destroyMenu(HMENU menu);

HBITMAP createBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);

}  // namespace tamrel::winclient
