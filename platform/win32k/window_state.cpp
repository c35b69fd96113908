#include "platform/win32k/window_state.h"

#include <algorithm>

#include "platform/kernel32.h"
#include "platform/win32k/user.h"

namespace tamrel::platform::win32k::wm {

Desktop& TheDesktop() {
  static Desktop* desktop = [] {
    auto* d = new Desktop();  // lives as long as any library that uses it
    std::lock_guard lock(d->lock);
    d->cursor = LoadCursorW(nullptr, IDC_ARROW);
    RegisterSystemClassesLocked(*d);
    return d;
  }();
  return *desktop;
}

std::atomic<UINT>& SystemDpiSetting() {
  static std::atomic<UINT> dpi{USER_DEFAULT_SCREEN_DPI};
  return dpi;
}

std::atomic<int>& ScreenWidthSetting() {
  static std::atomic<int> width{1920};
  return width;
}

std::atomic<int>& ScreenHeightSetting() {
  static std::atomic<int> height{1080};
  return height;
}

Window* FindWindowLocked(HWND hwnd) {
  auto& windows = TheDesktop().windows;
  auto it = windows.find(reinterpret_cast<std::uintptr_t>(hwnd));
  return it == windows.end() ? nullptr : it->second.get();
}

Window* CheckWindowLocked(HWND hwnd) {
  Window* w = FindWindowLocked(hwnd);
  if (w == nullptr) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return w;
}

namespace {

// Windows destroys a thread's windows when the thread ends. Their procedures
// are not called: the thread that ran them is gone, and what they would
// touch of it may be already.
void EndThreadLocked(DWORD thread) {
  Desktop& d = TheDesktop();
  if (auto it = d.queues.find(thread); it != d.queues.end()) {
    FailSentMessagesLocked(*it->second);
    d.queues.erase(it);
  }
  std::vector<HWND> gone;
  for (auto& [key, w] : d.windows) {
    if (w->thread == thread) gone.push_back(w->hwnd);
  }
  for (std::size_t i = 0; i < gone.size(); ++i) {
    for (HWND dependent : DependentsLocked(gone[i])) {
      if (std::find(gone.begin(), gone.end(), dependent) == gone.end()) gone.push_back(dependent);
    }
  }
  for (HWND hwnd : gone) ForgetWindowLocked(hwnd);
  std::erase_if(d.timers, [&](const Timer& t) { return t.thread == thread; });
  std::erase_if(d.attachedInput, [&](const auto& pair) { return pair.first == thread || pair.second == thread; });
  d.idle.notify_all();
}

struct ThreadExitHook {
  DWORD thread = 0;
  ~ThreadExitHook() {
    if (thread == 0) return;
    std::lock_guard lock(TheDesktop().lock);
    EndThreadLocked(thread);
  }
};

thread_local ThreadExitHook threadExitHook;

}  // namespace

std::shared_ptr<ThreadQueue> QueueLocked(DWORD thread) {
  if (threadExitHook.thread == 0 && thread == GetCurrentThreadId()) threadExitHook.thread = thread;
  auto& queue = TheDesktop().queues[thread];
  if (!queue) {
    queue = std::make_shared<ThreadQueue>();
    queue->thread = thread;
  }
  return queue;
}

Clock::time_point NowLocked() {
  Desktop& d = TheDesktop();
  return d.manualClock ? d.manualNow : Clock::now();
}

DWORD TickCountLocked() {
  auto since = NowLocked().time_since_epoch();
  return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

int ClientWidth(const Window& w) {
  return std::max(0, static_cast<int>(w.rect.right - w.rect.left) - w.frame.left - w.frame.right);
}

int ClientHeight(const Window& w) {
  return std::max(0, static_cast<int>(w.rect.bottom - w.rect.top) - w.frame.top - w.frame.bottom);
}

Window& TopLevelOf(Window& w) {
  Window* at = &w;
  while (at->parent != nullptr) {
    Window* up = FindWindowLocked(at->parent);
    if (up == nullptr) break;
    at = up;
  }
  return *at;
}

POINT ClientOriginOnScreen(const Window& w) {
  POINT origin{w.rect.left + w.frame.left, w.rect.top + w.frame.top};
  if (w.parent != nullptr) {
    if (const Window* up = FindWindowLocked(w.parent)) {
      POINT base = ClientOriginOnScreen(*up);
      origin.x += base.x;
      origin.y += base.y;
    }
  }
  return origin;
}

RECT WindowRectOnScreen(const Window& w) {
  POINT client = ClientOriginOnScreen(w);
  LONG left = client.x - w.frame.left;
  LONG top = client.y - w.frame.top;
  return RECT{left, top, left + (w.rect.right - w.rect.left), top + (w.rect.bottom - w.rect.top)};
}

POINT ClientOriginInSurface(const Window& w) {
  if (w.parent == nullptr) return POINT{0, 0};
  const Window* up = FindWindowLocked(w.parent);
  if (up == nullptr) return POINT{0, 0};
  POINT base = ClientOriginInSurface(*up);
  return POINT{base.x + w.rect.left + w.frame.left, base.y + w.rect.top + w.frame.top};
}

RECT VisibleClientInSurface(const Window& w) {
  POINT origin = ClientOriginInSurface(w);
  RECT visible{origin.x, origin.y, origin.x + ClientWidth(w), origin.y + ClientHeight(w)};
  if (w.parent != nullptr) {
    if (const Window* up = FindWindowLocked(w.parent)) visible = Intersect(visible, VisibleClientInSurface(*up));
  }
  return visible;
}

bool ShownOnScreen(const Window& w) {
  if ((w.style & WS_VISIBLE) == 0) return false;
  if (w.parent == nullptr) return true;
  const Window* up = FindWindowLocked(w.parent);
  return up != nullptr && ShownOnScreen(*up);
}

bool IsDescendantOf(const Window& w, HWND ancestor) {
  if (w.hwnd == ancestor) return true;
  if (w.parent == nullptr) return false;
  const Window* up = FindWindowLocked(w.parent);
  return up != nullptr && IsDescendantOf(*up, ancestor);
}

std::vector<HWND> DependentsLocked(HWND hwnd) {
  std::vector<HWND> dependents;
  for (auto& [key, w] : TheDesktop().windows) {
    if (w->parent == hwnd || w->owner == hwnd) dependents.push_back(w->hwnd);
  }
  return dependents;
}

void InvalidateLocked(Window& w, const RECT* rect, bool erase) {
  RECT client{0, 0, ClientWidth(w), ClientHeight(w)};
  RECT area = rect == nullptr ? client : Intersect(*rect, client);
  if (RectEmpty(area)) return;
  w.update = w.hasUpdate ? Union(w.update, area) : area;
  w.hasUpdate = true;
  w.erase = w.erase || erase;
  QueueLocked(w.thread)->wake.notify_all();
}

bool FitSurfaceLocked(Window& w) {
  if (w.parent != nullptr) return false;
  int width = std::max(1, ClientWidth(w));
  int height = std::max(1, ClientHeight(w));
  if (w.surface != nullptr && cairo_image_surface_get_width(w.surface) == width &&
      cairo_image_surface_get_height(w.surface) == height) {
    return false;
  }
  // An open device context keeps its own reference on the old surface.
  if (w.surface != nullptr) cairo_surface_destroy(w.surface);
  w.surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  return true;
}

void ForgetWindowLocked(HWND hwnd) {
  Desktop& d = TheDesktop();
  Window* w = FindWindowLocked(hwnd);
  if (w == nullptr) return;
  std::erase_if(d.timers, [&](const Timer& t) { return t.hwnd == hwnd; });
  for (auto& [thread, queue] : d.queues) {
    std::erase_if(queue->posted, [&](const QueuedMessage& m) { return m.msg.hwnd == hwnd; });
    if (queue->focus == hwnd) queue->focus = nullptr;
  }
  if (d.foreground == hwnd) d.foreground = nullptr;
  if (w->surface != nullptr) cairo_surface_destroy(w->surface);
  d.windows.erase(reinterpret_cast<std::uintptr_t>(hwnd));
}

void DropFocusWithinLocked(HWND hwnd) {
  for (auto& [thread, queue] : TheDesktop().queues) {
    Window* focused = FindWindowLocked(queue->focus);
    if (focused != nullptr && IsDescendantOf(*focused, hwnd)) queue->focus = nullptr;
  }
}

void InvalidateUnderLocked(const Window& child, const RECT& rect) {
  if (child.parent == nullptr) return;
  if (Window* parent = FindWindowLocked(child.parent)) InvalidateLocked(*parent, &rect, true);
}

void FailSentMessagesLocked(ThreadQueue& queue) {
  for (auto& sent : queue.sent) {
    sent->result = 0;
    sent->done = true;
    sent->sender->wake.notify_all();
  }
  queue.sent.clear();
}

LRESULT CallProcedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  WNDPROC proc = nullptr;
  {
    std::lock_guard lock(TheDesktop().lock);
    Window* w = FindWindowLocked(hwnd);
    if (w == nullptr) return 0;
    proc = w->proc;
  }
  return proc(hwnd, message, wparam, lparam);
}

void ServeSentMessage(const std::shared_ptr<SentMessage>& sent) {
  LRESULT result = CallProcedure(sent->hwnd, sent->message, sent->wParam, sent->lParam);
  std::lock_guard lock(TheDesktop().lock);
  sent->result = result;
  sent->done = true;
  sent->sender->wake.notify_all();
}

bool PostInputLocked(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  Desktop& d = TheDesktop();
  Window* w = FindWindowLocked(hwnd);
  if (w == nullptr) return false;
  QueuedMessage queued;
  queued.msg = MSG{hwnd, message, wparam, lparam, TickCountLocked(), d.cursorPosition};
  queued.input = true;
  auto queue = QueueLocked(w->thread);
  queue->posted.push_back(queued);
  queue->wake.notify_all();
  return true;
}

bool RectEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

RECT Intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  return RectEmpty(r) ? RECT{0, 0, 0, 0} : r;
}

RECT Union(const RECT& a, const RECT& b) {
  if (RectEmpty(a)) return b;
  if (RectEmpty(b)) return a;
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}

RECT Offset(const RECT& r, int dx, int dy) { return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

bool Contains(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

int ScaleForDpi(int pixels96, UINT dpi) {
  return static_cast<int>((static_cast<long long>(pixels96) * dpi + USER_DEFAULT_SCREEN_DPI / 2) /
                          USER_DEFAULT_SCREEN_DPI);
}

LPARAM PackPoint(int x, int y) { return MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)); }

}  // namespace tamrel::platform::win32k::wm
