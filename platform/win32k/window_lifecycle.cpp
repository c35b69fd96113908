// Creating and destroying windows, with the messages Windows sends on the way:
// WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE (and WM_SHOWWINDOW for WS_VISIBLE);
// WM_DESTROY to the window and then to its children and owned windows,
// WM_NCDESTROY last.
#include <algorithm>

#include "platform/kernel32.h"
#include "platform/win32k/user.h"
#include "platform/win32k/window_state.h"

namespace tamrel::platform::win32k {
namespace {

// Window handles count up from here in steps of 16 with 0xA in the low bits,
// a pattern the drawing side's handles never have, and are never reused.
constexpr std::uintptr_t kFirstWindowHandle = 0x100000;
constexpr std::uintptr_t kWindowHandleStep = 16;
constexpr std::uintptr_t kWindowHandleTag = 0xA;
// Where and how large CW_USEDEFAULT puts a top-level window.
constexpr int kDefaultLeft = 100;
constexpr int kDefaultTop = 100;
constexpr int kDefaultWidth = 800;
constexpr int kDefaultHeight = 600;

void DestroyTree(HWND hwnd) {
  std::vector<HWND> dependents;
  {
    wm::Desktop& d = wm::TheDesktop();
    std::lock_guard lock(d.lock);
    wm::Window* w = wm::FindWindowLocked(hwnd);
    if (w == nullptr || w->destroying) return;
    w->destroying = true;
    if (wm::ShownOnScreen(*w)) wm::InvalidateUnderLocked(*w, w->rect);
    w->style &= ~WS_VISIBLE;
    wm::DropFocusWithinLocked(hwnd);
    dependents = wm::DependentsLocked(hwnd);
  }
  SendMessageW(hwnd, WM_DESTROY, 0, 0);
  for (HWND dependent : dependents) DestroyTree(dependent);
  SendMessageW(hwnd, WM_NCDESTROY, 0, 0);
  std::lock_guard lock(wm::TheDesktop().lock);
  wm::ForgetWindowLocked(hwnd);
}

}  // namespace

HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, PVOID param) {
  wm::Desktop& d = wm::TheDesktop();
  HWND hwnd = nullptr;
  bool child = (style & WS_CHILD) != 0;
  {
    std::lock_guard lock(d.lock);
    auto wc = wm::FindClassLocked(class_name);
    if (wc == nullptr) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    wm::Window* parentWindow = nullptr;
    if (parent != nullptr) {
      parentWindow = wm::CheckWindowLocked(parent);
      if (parentWindow == nullptr) return nullptr;
    } else if (child) {
      SetLastError(ERROR_TLW_WITH_WSCHILD);
      return nullptr;
    }
    auto w = std::make_unique<wm::Window>();
    d.nextWindow = std::max(d.nextWindow, kFirstWindowHandle);
    hwnd = reinterpret_cast<HWND>(d.nextWindow | kWindowHandleTag);
    d.nextWindow += kWindowHandleStep;
    w->hwnd = hwnd;
    w->windowClass = wc;
    w->proc = wc->proc;
    w->style = style & ~WS_VISIBLE;  // shown after WM_CREATE, as Windows does
    w->exStyle = ex_style;
    w->thread = GetCurrentThreadId();
    w->zOrder = ++d.nextZOrder;
    if (child) {
      w->parent = parent;
      w->controlId = static_cast<int>(reinterpret_cast<std::intptr_t>(menu));
      if (x == CW_USEDEFAULT) {
        x = 0;
        y = 0;
      }
      if (width == CW_USEDEFAULT) {
        width = 0;
        height = 0;
      }
    } else {
      if (parentWindow != nullptr) w->owner = wm::TopLevelOf(*parentWindow).hwnd;
      w->frame = wm::FrameInsets(style, ex_style, menu != nullptr, wm::SystemDpiSetting().load());
      if (x == CW_USEDEFAULT) {
        x = kDefaultLeft;
        y = kDefaultTop;
      }
      if (width == CW_USEDEFAULT) {
        width = kDefaultWidth;
        height = kDefaultHeight;
      }
    }
    w->rect = RECT{x, y, x + std::max(0, width), y + std::max(0, height)};
    wm::FitSurfaceLocked(*w);
    wm::QueueLocked(w->thread);
    d.windows.emplace(reinterpret_cast<std::uintptr_t>(hwnd), std::move(w));
  }
  CREATESTRUCTW create{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style),
                       window_name, class_name, ex_style};
  if (SendMessageW(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create)) == FALSE) {
    DestroyTree(hwnd);
    return nullptr;
  }
  if (SendMessageW(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    DestroyTree(hwnd);
    return nullptr;
  }
  RECT client{};
  POINT origin{};
  {
    std::lock_guard lock(d.lock);
    wm::Window* w = wm::FindWindowLocked(hwnd);
    if (w == nullptr) return nullptr;  // the procedure destroyed it
    client = RECT{0, 0, wm::ClientWidth(*w), wm::ClientHeight(*w)};
    origin = POINT{w->rect.left + w->frame.left, w->rect.top + w->frame.top};
  }
  SendMessageW(hwnd, WM_SIZE, SIZE_RESTORED, wm::PackPoint(client.right, client.bottom));
  SendMessageW(hwnd, WM_MOVE, 0, wm::PackPoint(origin.x, origin.y));
  if ((style & WS_VISIBLE) != 0) ShowWindow(hwnd, SW_SHOW);
  return IsWindow(hwnd) ? hwnd : nullptr;
}

BOOL DestroyWindow(HWND hwnd) {
  {
    std::lock_guard lock(wm::TheDesktop().lock);
    wm::Window* w = wm::CheckWindowLocked(hwnd);
    if (w == nullptr) return FALSE;
    if (w->thread != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
  }
  DestroyTree(hwnd);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  std::lock_guard lock(wm::TheDesktop().lock);
  return wm::FindWindowLocked(hwnd) != nullptr ? TRUE : FALSE;
}

}  // namespace tamrel::platform::win32k
