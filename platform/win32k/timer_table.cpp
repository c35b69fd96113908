// Timers: each belongs to the thread of its window (or to the thread that set
// it, without a window) and becomes one WM_TIMER in that thread's
// GetMessageW when due, however many periods passed meanwhile.
#include <algorithm>

#include "platform/kernel32.h"
#include "platform/win32k/user.h"
#include "platform/win32k/window_state.h"

namespace tamrel::platform::win32k {
namespace {

// Ids of timers without a window count up from here, as Windows gives them.
constexpr UINT_PTR kFirstThreadTimerId = 0x7FFF;

}  // namespace

namespace wm {

bool TakeDueTimerLocked(DWORD thread, HWND filter, MSG* out) {
  Clock::time_point now = NowLocked();
  Timer* earliest = nullptr;
  for (Timer& t : TheDesktop().timers) {
    if (t.thread != thread || t.due > now) continue;
    if (filter != nullptr) {
      const Window* w = FindWindowLocked(t.hwnd);
      if (w == nullptr || !IsDescendantOf(*w, filter)) continue;
    }
    if (earliest == nullptr || t.due < earliest->due) earliest = &t;
  }
  if (earliest == nullptr) return false;
  earliest->due = now + earliest->interval;
  *out = MSG{earliest->hwnd, WM_TIMER, earliest->id, reinterpret_cast<LPARAM>(earliest->callback), TickCountLocked(),
             POINT{}};
  return true;
}

std::optional<Clock::time_point> NextTimerDueLocked(DWORD thread) {
  std::optional<Clock::time_point> next;
  for (const Timer& t : TheDesktop().timers) {
    if (t.thread == thread && (!next || t.due < *next)) next = t.due;
  }
  return next;
}

}  // namespace wm

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse_ms, TIMERPROC callback) {
  wm::Desktop& d = wm::TheDesktop();
  std::lock_guard lock(d.lock);
  DWORD thread = GetCurrentThreadId();
  if (hwnd != nullptr) {
    wm::Window* w = wm::CheckWindowLocked(hwnd);
    if (w == nullptr) return 0;
    if (w->thread != thread) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
  }
  auto interval = std::chrono::milliseconds(std::max(elapse_ms, USER_TIMER_MINIMUM));
  auto existing = std::find_if(d.timers.begin(), d.timers.end(), [&](const wm::Timer& t) {
    return t.hwnd == hwnd && t.id == id && (hwnd != nullptr || t.thread == thread);
  });
  if (existing == d.timers.end()) {
    wm::Timer timer;
    timer.hwnd = hwnd;
    if (hwnd == nullptr) {
      d.nextThreadTimerId = std::max(d.nextThreadTimerId, kFirstThreadTimerId);
      id = d.nextThreadTimerId++;
    }
    timer.id = id;
    timer.thread = thread;
    d.timers.push_back(timer);
    existing = d.timers.end() - 1;
  }
  existing->interval = interval;
  existing->callback = callback;
  existing->due = wm::NowLocked() + interval;
  wm::QueueLocked(thread)->wake.notify_all();
  return hwnd == nullptr ? existing->id : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  wm::Desktop& d = wm::TheDesktop();
  std::lock_guard lock(d.lock);
  DWORD thread = GetCurrentThreadId();
  auto removed = std::erase_if(d.timers, [&](const wm::Timer& t) {
    return t.hwnd == hwnd && t.id == id && (hwnd != nullptr || t.thread == thread);
  });
  if (removed == 0) {
    if (hwnd != nullptr && wm::FindWindowLocked(hwnd) == nullptr) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    } else {
      SetLastError(ERROR_INVALID_PARAMETER);
    }
    return FALSE;
  }
  return TRUE;
}

}  // namespace tamrel::platform::win32k
