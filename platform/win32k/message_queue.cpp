// The message queue of every thread: posted messages in the order they were
// posted, messages sent from other threads served while the owner waits in
// GetMessageW (or in its own SendMessageW), then WM_QUIT, WM_PAINT and
// WM_TIMER, which Windows makes only when nothing posted is left.
#include "platform/kernel32.h"
#include "platform/win32k/user.h"
#include "platform/win32k/window_state.h"

namespace tamrel::platform::win32k {
namespace {

bool InRange(UINT message, UINT low, UINT high) {
  return (low == 0 && high == 0) || (message >= low && message <= high);
}

// A message for target passes a window filter when target is the filter or
// one of its descendants; a message for no window passes no filter.
bool ForFilter(HWND target, HWND filter) {
  if (filter == nullptr) return true;
  const wm::Window* w = wm::FindWindowLocked(target);
  return w != nullptr && wm::IsDescendantOf(*w, filter);
}

bool IsMouseMessage(UINT message) { return message >= WM_MOUSEMOVE && message <= WM_RBUTTONUP; }

// Runs the oldest message another thread sent to this one, with the lock
// dropped around the procedure; false when none waits.
bool ServeOneSent(wm::ThreadQueue& queue, std::unique_lock<std::mutex>& lock) {
  if (queue.sent.empty()) return false;
  auto incoming = queue.sent.front();
  queue.sent.pop_front();
  lock.unlock();
  wm::ServeSentMessage(incoming);
  lock.lock();
  return true;
}

}  // namespace

namespace wm {

bool NothingPendingLocked(const ThreadQueue& queue) {
  if (!queue.sent.empty() || !queue.posted.empty() || queue.quit) return false;
  if (NextPaintLocked(queue.thread, nullptr) != nullptr) return false;
  std::optional<Clock::time_point> due = NextTimerDueLocked(queue.thread);
  return !due || *due > NowLocked();
}

}  // namespace wm

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  wm::Desktop& d = wm::TheDesktop();
  std::lock_guard lock(d.lock);
  DWORD thread = GetCurrentThreadId();
  if (hwnd != nullptr) {
    wm::Window* w = wm::CheckWindowLocked(hwnd);
    if (w == nullptr) return FALSE;
    thread = w->thread;
  }
  auto queue = wm::QueueLocked(thread);
  wm::QueuedMessage queued;
  queued.msg = MSG{hwnd, msg, wparam, lparam, wm::TickCountLocked(), d.cursorPosition};
  queue->posted.push_back(queued);
  queue->wake.notify_all();
  return TRUE;
}

void PostQuitMessage(int exit_code) {
  std::lock_guard lock(wm::TheDesktop().lock);
  auto queue = wm::QueueLocked(GetCurrentThreadId());
  queue->quit = true;
  queue->quitCode = exit_code;
  queue->wake.notify_all();
}

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  wm::Desktop& d = wm::TheDesktop();
  std::unique_lock lock(d.lock);
  wm::Window* w = wm::CheckWindowLocked(hwnd);
  if (w == nullptr) return 0;
  DWORD me = GetCurrentThreadId();
  if (w->thread == me) {
    WNDPROC proc = w->proc;
    lock.unlock();
    return proc(hwnd, msg, wparam, lparam);
  }
  auto self = wm::QueueLocked(me);
  auto sent = std::make_shared<wm::SentMessage>();
  sent->hwnd = hwnd;
  sent->message = msg;
  sent->wParam = wparam;
  sent->lParam = lparam;
  sent->sender = self;
  auto target = wm::QueueLocked(w->thread);
  target->sent.push_back(sent);
  target->wake.notify_all();
  // While waiting, messages other threads send to this one are served, as
  // Windows does, so two threads sending to each other do not deadlock.
  while (!sent->done) {
    if (!ServeOneSent(*self, lock)) self->wake.wait(lock);
  }
  return sent->result;
}

BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filter_min, UINT filter_max) {
  if (msg == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  wm::Desktop& d = wm::TheDesktop();
  std::unique_lock lock(d.lock);
  DWORD me = GetCurrentThreadId();
  auto queue = wm::QueueLocked(me);
  for (;;) {
    if (ServeOneSent(*queue, lock)) continue;
    if (hwnd != nullptr && wm::CheckWindowLocked(hwnd) == nullptr) return -1;
    for (auto it = queue->posted.begin(); it != queue->posted.end(); ++it) {
      if (!InRange(it->msg.message, filter_min, filter_max) || !ForFilter(it->msg.hwnd, hwnd)) continue;
      wm::QueuedMessage taken = *it;
      queue->posted.erase(it);
      lock.unlock();
      *msg = taken.msg;
      if (taken.input && IsMouseMessage(taken.msg.message)) {
        SendMessageW(taken.msg.hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(taken.msg.hwnd),
                     MAKELPARAM(static_cast<WORD>(HTCLIENT), static_cast<WORD>(taken.msg.message)));
      }
      return taken.msg.message == WM_QUIT ? FALSE : TRUE;
    }
    if (queue->quit && hwnd == nullptr && InRange(WM_QUIT, filter_min, filter_max)) {
      queue->quit = false;
      *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue->quitCode), 0, wm::TickCountLocked(), d.cursorPosition};
      return FALSE;
    }
    if (InRange(WM_PAINT, filter_min, filter_max)) {
      if (HWND paint = wm::NextPaintLocked(me, hwnd)) {
        *msg = MSG{paint, WM_PAINT, 0, 0, wm::TickCountLocked(), d.cursorPosition};
        return TRUE;
      }
    }
    if (InRange(WM_TIMER, filter_min, filter_max) && wm::TakeDueTimerLocked(me, hwnd, msg)) {
      msg->pt = d.cursorPosition;
      return TRUE;
    }
    queue->waiting = true;
    d.idle.notify_all();
    std::optional<wm::Clock::time_point> due = wm::NextTimerDueLocked(me);
    // A timer already due here is one the filter leaves out: nothing to wait for.
    if (due && !d.manualClock && *due > wm::NowLocked()) {
      queue->wake.wait_until(lock, *due);
    } else {
      queue->wake.wait(lock);
    }
    queue->waiting = false;
  }
}

BOOL TranslateMessage(const MSG*) {
  // There is no keyboard on this desktop, so no key message to translate.
  return FALSE;
}

LRESULT DispatchMessageW(const MSG* msg) {
  if (msg == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (msg->message == WM_TIMER && msg->lParam != 0) {
    auto callback = reinterpret_cast<TIMERPROC>(msg->lParam);
    DWORD tick = 0;
    {
      std::lock_guard lock(wm::TheDesktop().lock);
      tick = wm::TickCountLocked();
    }
    callback(msg->hwnd, WM_TIMER, static_cast<UINT_PTR>(msg->wParam), tick);
    return 0;
  }
  if (msg->hwnd == nullptr) return 0;
  {
    std::lock_guard lock(wm::TheDesktop().lock);
    wm::Window* w = wm::CheckWindowLocked(msg->hwnd);
    if (w == nullptr) return 0;
    if (w->thread != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
  }
  return wm::CallProcedure(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

}  // namespace tamrel::platform::win32k
