// The window-system functions of the single-window GUI, bound by name from
// user32.dll, gdi32.dll, kernel32.dll and shell32.dll at their first call,
// as a program without import libraries binds them. Window code calls them
// as win::CreateWindowExW(...), so it reads as it would against the real
// headers.
#pragma once

#include "platform/bound_proc.h"
#include "platform/shellapi.h"
#include "platform/winbase.h"
#include "platform/wingdi.h"
#include "platform/winuser.h"

namespace tamrel::winclient::win {

namespace w32 = platform::win32;
template <typename Fn>
using Bound = platform::BoundProc<Fn>;

inline constexpr const char16_t* kUser32 = u"user32.dll";
inline constexpr const char16_t* kGdi32 = u"gdi32.dll";
inline constexpr const char16_t* kKernel32 = u"kernel32.dll";
inline constexpr const char16_t* kShell32 = u"shell32.dll";

#define TAMREL_GUI_BIND(library, name) inline const Bound<decltype(w32::name)> name{library, #name}

// user32.dll: window classes and windows.
TAMREL_GUI_BIND(kUser32, RegisterClassExW);
TAMREL_GUI_BIND(kUser32, CreateWindowExW);
TAMREL_GUI_BIND(kUser32, DefWindowProcW);
TAMREL_GUI_BIND(kUser32, DestroyWindow);
TAMREL_GUI_BIND(kUser32, IsWindow);
TAMREL_GUI_BIND(kUser32, ShowWindow);
TAMREL_GUI_BIND(kUser32, UpdateWindow);
TAMREL_GUI_BIND(kUser32, EnableWindow);
TAMREL_GUI_BIND(kUser32, MoveWindow);
TAMREL_GUI_BIND(kUser32, SetWindowPos);
TAMREL_GUI_BIND(kUser32, GetClientRect);
TAMREL_GUI_BIND(kUser32, AdjustWindowRect);
TAMREL_GUI_BIND(kUser32, GetWindowTextW);
TAMREL_GUI_BIND(kUser32, GetWindowTextLengthW);
TAMREL_GUI_BIND(kUser32, SetWindowTextW);
TAMREL_GUI_BIND(kUser32, SetFocus);
TAMREL_GUI_BIND(kUser32, SetForegroundWindow);
TAMREL_GUI_BIND(kUser32, GetForegroundWindow);
TAMREL_GUI_BIND(kUser32, GetWindowThreadProcessId);
TAMREL_GUI_BIND(kUser32, AttachThreadInput);
TAMREL_GUI_BIND(kUser32, GetSystemMetrics);

// user32.dll: the message queue and timers.
TAMREL_GUI_BIND(kUser32, GetMessageW);
TAMREL_GUI_BIND(kUser32, TranslateMessage);
TAMREL_GUI_BIND(kUser32, DispatchMessageW);
TAMREL_GUI_BIND(kUser32, PostQuitMessage);
TAMREL_GUI_BIND(kUser32, PostMessageW);
TAMREL_GUI_BIND(kUser32, SendMessageW);
TAMREL_GUI_BIND(kUser32, SetTimer);
TAMREL_GUI_BIND(kUser32, KillTimer);

// user32.dll: painting.
TAMREL_GUI_BIND(kUser32, InvalidateRect);
TAMREL_GUI_BIND(kUser32, BeginPaint);
TAMREL_GUI_BIND(kUser32, EndPaint);
TAMREL_GUI_BIND(kUser32, GetDC);
TAMREL_GUI_BIND(kUser32, ReleaseDC);
TAMREL_GUI_BIND(kUser32, FillRect);
TAMREL_GUI_BIND(kUser32, DrawTextW);

// user32.dll: cursors and icons.
TAMREL_GUI_BIND(kUser32, LoadCursorW);
TAMREL_GUI_BIND(kUser32, LoadIconW);
TAMREL_GUI_BIND(kUser32, SetCursor);
TAMREL_GUI_BIND(kUser32, GetCursorPos);
TAMREL_GUI_BIND(kUser32, ScreenToClient);
TAMREL_GUI_BIND(kUser32, CreateIconIndirect);
TAMREL_GUI_BIND(kUser32, DestroyIcon);

// user32.dll: menus, message boxes, the clipboard.
TAMREL_GUI_BIND(kUser32, CreatePopupMenu);
TAMREL_GUI_BIND(kUser32, AppendMenuW);
TAMREL_GUI_BIND(kUser32, TrackPopupMenu);
TAMREL_GUI_BIND(kUser32, DestroyMenu);
TAMREL_GUI_BIND(kUser32, MessageBoxW);
TAMREL_GUI_BIND(kUser32, OpenClipboard);
TAMREL_GUI_BIND(kUser32, CloseClipboard);
TAMREL_GUI_BIND(kUser32, EmptyClipboard);
TAMREL_GUI_BIND(kUser32, SetClipboardData);

// user32.dll: DPI.
TAMREL_GUI_BIND(kUser32, SetProcessDpiAwarenessContext);
TAMREL_GUI_BIND(kUser32, SetProcessDPIAware);
TAMREL_GUI_BIND(kUser32, GetDpiForSystem);

// gdi32.dll.
TAMREL_GUI_BIND(kGdi32, CreateSolidBrush);
TAMREL_GUI_BIND(kGdi32, CreatePen);
TAMREL_GUI_BIND(kGdi32, CreateFontW);
TAMREL_GUI_BIND(kGdi32, CreateBitmap);
TAMREL_GUI_BIND(kGdi32, CreateCompatibleBitmap);
TAMREL_GUI_BIND(kGdi32, CreateCompatibleDC);
TAMREL_GUI_BIND(kGdi32, DeleteObject);
TAMREL_GUI_BIND(kGdi32, DeleteDC);
TAMREL_GUI_BIND(kGdi32, SelectObject);
TAMREL_GUI_BIND(kGdi32, BitBlt);
TAMREL_GUI_BIND(kGdi32, SetTextColor);
TAMREL_GUI_BIND(kGdi32, SetBkColor);
TAMREL_GUI_BIND(kGdi32, SetBkMode);
TAMREL_GUI_BIND(kGdi32, Polyline);
TAMREL_GUI_BIND(kGdi32, RoundRect);
TAMREL_GUI_BIND(kGdi32, Ellipse);

// kernel32.dll. GlobalFree returns the clipboard memory that the clipboard
// refused to take over.
TAMREL_GUI_BIND(kKernel32, GetModuleHandleW);
TAMREL_GUI_BIND(kKernel32, GetCurrentThreadId);
TAMREL_GUI_BIND(kKernel32, GlobalAlloc);
TAMREL_GUI_BIND(kKernel32, GlobalLock);
TAMREL_GUI_BIND(kKernel32, GlobalUnlock);
TAMREL_GUI_BIND(kKernel32, GlobalFree);

// shell32.dll.
TAMREL_GUI_BIND(kShell32, Shell_NotifyIconW);

#undef TAMREL_GUI_BIND

}  // namespace tamrel::winclient::win
