// The test side of the simulated desktop: its size and DPI, the clock its
// timers run on, mouse input, the state of windows and a picture of them.
// Tests link the window system's library, which the stand-in user32.dll the
// program loads shares, so both see one desktop.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/windef.h"

namespace tamrel::platform::win32k {

struct WindowInfo {
  HWND hwnd = nullptr;
  std::string className;  // UTF-8
  std::string text;       // UTF-8 window text
  HWND parent = nullptr;
  int controlId = 0;
  DWORD style = 0;
  bool visible = false;
  bool enabled = true;
  RECT screenRect{};  // whole window, screen pixels
  RECT clientRect{};  // client area, screen pixels
};

// Forgets every window, class, timer and queued message and restores the
// defaults (1920 x 1080 screen, 96 DPI, real clock, cursor at 0, 0). Only
// between tests, with no thread inside a window call.
void ResetDesktop();

void SetScreenSize(int width, int height);
// What GetDpiForSystem gives and GetDeviceCaps(LOGPIXELSX/Y) reports.
void SetSystemDpi(UINT dpi);

// Timers run on a manual clock that moves only with AdvanceClock; due timers
// then post WM_TIMER to their threads as they would have on the real clock.
void UseManualClock();
void AdvanceClock(std::chrono::milliseconds by);

// Moves the cursor (screen pixels): what GetCursorPos gives.
void SetCursorPosition(POINT screen);

// The mouse moving onto a client point of hwnd: the cursor moves there, the
// window under it gets WM_SETCURSOR (hit test HTCLIENT) and WM_MOUSEMOVE, as
// on Windows. False when hwnd is not a visible window.
bool MoveMouse(HWND hwnd, POINT client);
// The cursor last set with SetCursor (LoadCursorW's stock handles compare
// equal to it).
HCURSOR CurrentCursor();

// While locked, SetForegroundWindow fails unless the calling thread's input
// is attached (AttachThreadInput) to the thread of the foreground window, as
// Windows refuses a background process the foreground.
void LockForeground(bool locked);

// Every top-level window and its descendants, in creation order.
std::vector<WindowInfo> ListWindows();
// The first window of the class whose text is text (UTF-8), or with any text
// when text is empty; null when there is none.
HWND FindWindowOf(const std::string& className, const std::string& text = "");
// The child of parent with the control id, or null.
HWND FindControl(HWND parent, int controlId);
bool Describe(HWND hwnd, WindowInfo& info);

// A timer set on a window: its id, its period and how long until it is due
// on the desktop's clock (zero once due and not yet taken by GetMessageW).
struct TimerInfo {
  UINT_PTR id = 0;
  std::chrono::milliseconds interval{};
  std::chrono::milliseconds dueIn{};
};
// The timers set on hwnd, in the order they were set.
std::vector<TimerInfo> TimersOf(HWND hwnd);

// Waits until the thread that owns hwnd has no queued or posted message, no
// pending paint and waits in GetMessageW; false after the time limit.
bool WaitForIdle(HWND hwnd, std::chrono::milliseconds limit = std::chrono::seconds(5));

// A mouse click as the user makes it: button down and up posted to the
// window under the client point of hwnd (a child control gets it and a
// button reports BN_CLICKED to its parent). Returns false when hwnd is not a
// visible, enabled window.
bool ClickAt(HWND hwnd, POINT client, bool right = false);
// Clicks the middle of a control.
bool ClickControl(HWND control);
// Typing into an edit control: replaces its text as the user would, with
// EN_CHANGE to its parent.
bool TypeText(HWND edit, const std::string& text);

// The client area of a top-level window as the user sees it (painted up to
// date first, children included), as 0x00RRGGBB pixels row by row.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};
bool CaptureWindow(HWND hwnd, Picture& picture);
// The same, saved as a PNG file.
bool SaveWindowPng(HWND hwnd, const std::string& path);

}  // namespace tamrel::platform::win32k
