// Where windows are and whether they show: the non-client frame, window and
// client rectangles, moving and sizing, showing and hiding, enabling.
#include <algorithm>

#include "platform/kernel32.h"
#include "platform/win32k/user.h"
#include "platform/win32k/window_state.h"

namespace tamrel::platform::win32k {
namespace wm {
namespace {

// The frame model, in pixels at 96 DPI and scaled with the system DPI: a
// caption bar of 23 above the client; around it 8 for a sizing frame
// (WS_THICKFRAME, its border and padding), else 3 for a dialog frame
// (WS_DLGFRAME, which WS_CAPTION includes), else 1 for WS_BORDER; 2 more for
// WS_EX_CLIENTEDGE; a menu bar of 19 below the caption.
constexpr int kCaptionHeight = 23;
constexpr int kSizingFrame = 8;
constexpr int kDialogFrame = 3;
constexpr int kThinBorder = 1;
constexpr int kClientEdge = 2;
constexpr int kMenuBarHeight = 19;

}  // namespace

Insets FrameInsets(DWORD style, DWORD exStyle, bool menu, UINT dpi) {
  int side = 0;
  if ((style & WS_THICKFRAME) != 0) {
    side = kSizingFrame;
  } else if ((style & WS_DLGFRAME) != 0) {
    side = kDialogFrame;
  } else if ((style & WS_BORDER) != 0) {
    side = kThinBorder;
  }
  if ((exStyle & WS_EX_CLIENTEDGE) != 0) side += kClientEdge;
  int top = side;
  if ((style & WS_CAPTION) == WS_CAPTION) top += kCaptionHeight;
  if (menu) top += kMenuBarHeight;
  int scaledSide = ScaleForDpi(side, dpi);
  return Insets{scaledSide, ScaleForDpi(top, dpi), scaledSide, scaledSide};
}

}  // namespace wm

namespace {

bool ActivatesOnShow(int cmd_show) {
  return cmd_show != SW_SHOWNA && cmd_show != SW_SHOWNOACTIVATE && cmd_show != SW_SHOWMINNOACTIVE &&
         cmd_show != SW_MINIMIZE && cmd_show != SW_HIDE;
}

// The window, when there is somewhere to put the answer about it; null with
// the last error set otherwise.
wm::Window* WindowToAnswerLocked(HWND hwnd, const void* answer) {
  wm::Window* w = wm::CheckWindowLocked(hwnd);
  if (w != nullptr && answer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return w;
}

// Moves point by the window's client origin on the screen, towards the
// screen (direction 1) or towards the client (-1).
BOOL MoveByClientOrigin(HWND hwnd, POINT* point, int direction) {
  std::lock_guard lock(wm::TheDesktop().lock);
  wm::Window* w = WindowToAnswerLocked(hwnd, point);
  if (w == nullptr) return FALSE;
  POINT origin = wm::ClientOriginOnScreen(*w);
  point->x += direction * origin.x;
  point->y += direction * origin.y;
  return TRUE;
}

}  // namespace

BOOL AdjustWindowRect(RECT* rect, DWORD style, BOOL menu) {
  if (rect == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if ((style & WS_CHILD) != 0) return TRUE;
  wm::Insets frame = wm::FrameInsets(style, 0, menu != FALSE, wm::SystemDpiSetting().load());
  rect->left -= frame.left;
  rect->top -= frame.top;
  rect->right += frame.right;
  rect->bottom += frame.bottom;
  return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
  std::lock_guard lock(wm::TheDesktop().lock);
  wm::Window* w = WindowToAnswerLocked(hwnd, rect);
  if (w == nullptr) return FALSE;
  *rect = RECT{0, 0, wm::ClientWidth(*w), wm::ClientHeight(*w)};
  return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  std::lock_guard lock(wm::TheDesktop().lock);
  wm::Window* w = WindowToAnswerLocked(hwnd, rect);
  if (w == nullptr) return FALSE;
  *rect = wm::WindowRectOnScreen(*w);
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* point) { return MoveByClientOrigin(hwnd, point, 1); }

BOOL ScreenToClient(HWND hwnd, POINT* point) { return MoveByClientOrigin(hwnd, point, -1); }

BOOL IsWindowVisible(HWND hwnd) {
  std::lock_guard lock(wm::TheDesktop().lock);
  wm::Window* w = wm::FindWindowLocked(hwnd);
  return w != nullptr && wm::ShownOnScreen(*w) ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hwnd) {
  std::lock_guard lock(wm::TheDesktop().lock);
  wm::Window* w = wm::CheckWindowLocked(hwnd);
  return w != nullptr && (w->style & WS_DISABLED) == 0 ? TRUE : FALSE;
}

BOOL ShowWindow(HWND hwnd, int cmd_show) {
  wm::Desktop& d = wm::TheDesktop();
  bool wasVisible = false;
  bool show = cmd_show != SW_HIDE;
  {
    std::lock_guard lock(d.lock);
    wm::Window* w = wm::CheckWindowLocked(hwnd);
    if (w == nullptr) return FALSE;
    wasVisible = (w->style & WS_VISIBLE) != 0;
    if (cmd_show == SW_MINIMIZE || cmd_show == SW_SHOWMINIMIZED || cmd_show == SW_SHOWMINNOACTIVE) {
      w->style |= WS_MINIMIZE;
    } else if (cmd_show == SW_RESTORE || cmd_show == SW_SHOWNORMAL || cmd_show == SW_SHOWDEFAULT) {
      w->style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
    } else if (cmd_show == SW_MAXIMIZE) {
      w->style = (w->style & ~WS_MINIMIZE) | WS_MAXIMIZE;
    }
    if (show && !wasVisible) {
      w->style |= WS_VISIBLE;
      wm::InvalidateLocked(*w, nullptr, true);
    } else if (!show && wasVisible) {
      w->style &= ~WS_VISIBLE;
      wm::InvalidateUnderLocked(*w, w->rect);
      wm::DropFocusWithinLocked(hwnd);
    }
    if (show && w->parent == nullptr && ActivatesOnShow(cmd_show) && !d.foregroundLocked) d.foreground = hwnd;
  }
  if (show != wasVisible) SendMessageW(hwnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
  return wasVisible ? TRUE : FALSE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  bool wasDisabled = false;
  {
    wm::Desktop& d = wm::TheDesktop();
    std::lock_guard lock(d.lock);
    wm::Window* w = wm::CheckWindowLocked(hwnd);
    if (w == nullptr) return FALSE;
    wasDisabled = (w->style & WS_DISABLED) != 0;
    if (enable == FALSE) {
      w->style |= WS_DISABLED;
      auto queue = wm::QueueLocked(w->thread);
      if (queue->focus == hwnd) queue->focus = nullptr;
    } else {
      w->style &= ~WS_DISABLED;
    }
  }
  if (wasDisabled == (enable != FALSE)) SendMessageW(hwnd, WM_ENABLE, enable != FALSE ? TRUE : FALSE, 0);
  return wasDisabled ? TRUE : FALSE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | (repaint != FALSE ? 0 : SWP_NOREDRAW);
  return SetWindowPos(hwnd, nullptr, x, y, width, height, flags);
}

BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
  wm::Desktop& d = wm::TheDesktop();
  bool moved = false;
  bool sized = false;
  RECT client{};
  POINT origin{};
  {
    std::lock_guard lock(d.lock);
    wm::Window* w = wm::CheckWindowLocked(hwnd);
    if (w == nullptr) return FALSE;
    RECT old = w->rect;
    RECT now = old;
    if ((flags & SWP_NOMOVE) == 0) now = wm::Offset(now, x - old.left, y - old.top);
    if ((flags & SWP_NOSIZE) == 0) {
      now.right = now.left + std::max(0, cx);
      now.bottom = now.top + std::max(0, cy);
    }
    if ((flags & SWP_NOZORDER) == 0 && (insert_after == HWND_TOP || insert_after == HWND_TOPMOST)) {
      w->zOrder = ++d.nextZOrder;
      if (insert_after == HWND_TOPMOST) w->exStyle |= WS_EX_TOPMOST;
    }
    moved = now.left != old.left || now.top != old.top;
    sized = (now.right - now.left) != (old.right - old.left) || (now.bottom - now.top) != (old.bottom - old.top);
    w->rect = now;
    if (wm::FitSurfaceLocked(*w)) wm::InvalidateLocked(*w, nullptr, true);
    if ((moved || sized) && (flags & SWP_NOREDRAW) == 0 && w->parent != nullptr && wm::ShownOnScreen(*w)) {
      wm::InvalidateUnderLocked(*w, old);
      wm::InvalidateUnderLocked(*w, now);
      wm::InvalidateLocked(*w, nullptr, true);
    }
    client = RECT{0, 0, wm::ClientWidth(*w), wm::ClientHeight(*w)};
    origin = POINT{now.left + w->frame.left, now.top + w->frame.top};
  }
  if (sized) SendMessageW(hwnd, WM_SIZE, SIZE_RESTORED, wm::PackPoint(client.right, client.bottom));
  if (moved) SendMessageW(hwnd, WM_MOVE, 0, wm::PackPoint(origin.x, origin.y));
  if ((flags & SWP_SHOWWINDOW) != 0) {
    if (ShowWindow(hwnd, (flags & SWP_NOACTIVATE) != 0 ? SW_SHOWNA : SW_SHOW) == FALSE && !IsWindow(hwnd)) return FALSE;
  } else if ((flags & SWP_HIDEWINDOW) != 0) {
    if (ShowWindow(hwnd, SW_HIDE) == FALSE && !IsWindow(hwnd)) return FALSE;
  }
  return TRUE;
}

}  // namespace tamrel::platform::win32k
