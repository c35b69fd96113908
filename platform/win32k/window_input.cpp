// Input state: the keyboard focus of each thread, the foreground window and
// attached input, the cursor and its stock shapes, the screen's metrics and
// the process's DPI awareness.
#include <unistd.h>

#include <array>

#include "platform/kernel32.h"
#include "platform/win32k/user.h"
#include "platform/win32k/window_state.h"

namespace tamrel::platform::win32k {
namespace {

// Stock cursor handles: the resource id shifted up, with 0xC in the low
// bits, distinct from every window and drawing handle and stable for the
// process's life.
constexpr std::uintptr_t kStockCursorBase = 0x40000000;
constexpr std::array<std::uintptr_t, 14> kStockCursorIds = {32512, 32513, 32514, 32515, 32516, 32642, 32643,
                                                            32644, 32645, 32646, 32648, 32649, 32650, 32651};
constexpr std::uintptr_t kResourceIdLimit = 0x10000;

bool ThreadKnownLocked(DWORD thread) {
  wm::Desktop& d = wm::TheDesktop();
  if (d.queues.contains(thread)) return true;
  for (auto& [key, w] : d.windows) {
    if (w->thread == thread) return true;
  }
  return false;
}

bool IsKnownAwareness(DPI_AWARENESS_CONTEXT context) {
  auto value = reinterpret_cast<std::intptr_t>(context);
  return value >= -5 && value <= -1;
}

}  // namespace

HWND SetFocus(HWND hwnd) {
  HWND previous = nullptr;
  {
    std::lock_guard lock(wm::TheDesktop().lock);
    DWORD me = GetCurrentThreadId();
    auto queue = wm::QueueLocked(me);
    if (hwnd != nullptr) {
      wm::Window* w = wm::CheckWindowLocked(hwnd);
      if (w == nullptr) return nullptr;
      if (w->thread != me || (w->style & WS_DISABLED) != 0) return nullptr;
    }
    previous = wm::FindWindowLocked(queue->focus) != nullptr ? queue->focus : nullptr;
    if (previous == hwnd) return previous;
    queue->focus = hwnd;
  }
  if (previous != nullptr) SendMessageW(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  if (hwnd != nullptr) SendMessageW(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
  return previous;
}

HWND GetFocus() {
  std::lock_guard lock(wm::TheDesktop().lock);
  auto queue = wm::QueueLocked(GetCurrentThreadId());
  return wm::FindWindowLocked(queue->focus) != nullptr ? queue->focus : nullptr;
}

BOOL SetForegroundWindow(HWND hwnd) {
  wm::Desktop& d = wm::TheDesktop();
  std::lock_guard lock(d.lock);
  wm::Window* w = wm::CheckWindowLocked(hwnd);
  if (w == nullptr) return FALSE;
  if (d.foregroundLocked) {
    DWORD me = GetCurrentThreadId();
    wm::Window* current = wm::FindWindowLocked(d.foreground);
    bool allowed = current == nullptr || current->thread == me || d.attachedInput.contains({me, current->thread}) ||
                   d.attachedInput.contains({current->thread, me});
    if (!allowed) return FALSE;
  }
  d.foreground = wm::TopLevelOf(*w).hwnd;
  return TRUE;
}

HWND GetForegroundWindow() {
  wm::Desktop& d = wm::TheDesktop();
  std::lock_guard lock(d.lock);
  return wm::FindWindowLocked(d.foreground) != nullptr ? d.foreground : nullptr;
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* process_id) {
  std::lock_guard lock(wm::TheDesktop().lock);
  wm::Window* w = wm::CheckWindowLocked(hwnd);
  if (w == nullptr) return 0;
  if (process_id != nullptr) *process_id = static_cast<DWORD>(getpid());
  return w->thread;
}

BOOL AttachThreadInput(DWORD attach, DWORD attach_to, BOOL do_attach) {
  wm::Desktop& d = wm::TheDesktop();
  std::lock_guard lock(d.lock);
  if (attach == attach_to || !ThreadKnownLocked(attach) || !ThreadKnownLocked(attach_to)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (do_attach != FALSE) {
    d.attachedInput.insert({attach, attach_to});
    return TRUE;
  }
  if (d.attachedInput.erase({attach, attach_to}) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN:
      return wm::ScreenWidthSetting().load();
    case SM_CYSCREEN:
      return wm::ScreenHeightSetting().load();
    default:
      return 0;
  }
}

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
  auto id = reinterpret_cast<std::uintptr_t>(name);
  // Only the system's own cursors exist: programs here carry no resources.
  if (instance == nullptr && id < kResourceIdLimit) {
    for (std::uintptr_t stock : kStockCursorIds) {
      if (stock == id) return reinterpret_cast<HCURSOR>(kStockCursorBase | (id << 4) | 0xC);
    }
  }
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

HCURSOR SetCursor(HCURSOR cursor) {
  wm::Desktop& d = wm::TheDesktop();
  std::lock_guard lock(d.lock);
  HCURSOR previous = d.cursor;
  d.cursor = cursor;
  return previous;
}

BOOL GetCursorPos(POINT* point) {
  if (point == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  wm::Desktop& d = wm::TheDesktop();
  std::lock_guard lock(d.lock);
  *point = d.cursorPosition;
  return TRUE;
}

BOOL SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT context) {
  if (!IsKnownAwareness(context)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  wm::Desktop& d = wm::TheDesktop();
  std::lock_guard lock(d.lock);
  if (d.dpiAwarenessSet) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  d.dpiAwarenessSet = true;
  return TRUE;
}

BOOL SetProcessDPIAware() {
  wm::Desktop& d = wm::TheDesktop();
  std::lock_guard lock(d.lock);
  d.dpiAwarenessSet = true;
  return TRUE;
}

UINT GetDpiForSystem() { return wm::SystemDpiSetting().load(); }

}  // namespace tamrel::platform::win32k
