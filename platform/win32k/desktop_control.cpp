// The test side of the desktop: its settings, the clock, the mouse, window
// listings, waiting for a thread to go idle and pictures of windows.
#include "platform/win32k/desktop_control.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel32.h"
#include "platform/utf16.h"
#include "platform/win32k/gdi_table.h"
#include "platform/win32k/paint_target.h"
#include "platform/win32k/user.h"
#include "platform/win32k/window_state.h"

namespace tamrel::platform::win32k {
namespace {

constexpr int kDefaultScreenWidth = 1920;
constexpr int kDefaultScreenHeight = 1080;
// Statics let clicks through to what is under them unless they ask to be told.
constexpr DWORD kStaticNotifyStyle = 0x0100;  // SS_NOTIFY

std::string Utf8(const std::u16string& text) { return Utf16ToUtf8(text.c_str()).value_or(std::string()); }

WindowInfo InfoLocked(const wm::Window& w) {
  WindowInfo info;
  info.hwnd = w.hwnd;
  info.className = Utf8(w.windowClass->name);
  info.text = Utf8(w.text);
  info.parent = w.parent;
  info.controlId = w.parent != nullptr ? w.controlId : 0;
  info.style = w.style;
  info.visible = wm::ShownOnScreen(w);
  info.enabled = (w.style & WS_DISABLED) == 0;
  info.screenRect = wm::WindowRectOnScreen(w);
  POINT client = wm::ClientOriginOnScreen(w);
  info.clientRect = RECT{client.x, client.y, client.x + wm::ClientWidth(w), client.y + wm::ClientHeight(w)};
  return info;
}

bool TakesClicks(const wm::Window& w) {
  if ((w.style & WS_VISIBLE) == 0 || (w.style & WS_DISABLED) != 0 || w.destroying) return false;
  bool isStatic = w.windowClass->system && w.windowClass->key == u"static";
  return !isStatic || (w.style & kStaticNotifyStyle) != 0;
}

// The deepest child of w under point (w's client pixels) that takes clicks,
// the nearest the user among overlapping siblings; w itself when none.
wm::Window* HitTestLocked(wm::Window& w, POINT point, POINT* local) {
  wm::Window* best = nullptr;
  for (auto& [key, child] : wm::TheDesktop().windows) {
    if (child->parent != w.hwnd || !TakesClicks(*child) || !wm::Contains(child->rect, point)) continue;
    if (best == nullptr || child->zOrder > best->zOrder) best = child.get();
  }
  if (best == nullptr) {
    *local = point;
    return &w;
  }
  return HitTestLocked(*best, POINT{point.x - best->rect.left, point.y - best->rect.top}, local);
}

// Puts the desktop's cursor on client (w's client pixels) and gives the
// window there that takes clicks, with the point in its client pixels as a
// mouse message's lParam in at.
wm::Window* PointAtLocked(wm::Window& w, POINT client, LPARAM* at) {
  POINT local{};
  wm::Window* target = HitTestLocked(w, client, &local);
  POINT origin = wm::ClientOriginOnScreen(w);
  wm::TheDesktop().cursorPosition = POINT{origin.x + client.x, origin.y + client.y};
  *at = wm::PackPoint(local.x, local.y);
  return target;
}

bool IdleLocked(HWND hwnd, const wm::Window** owner) {
  wm::Window* w = wm::FindWindowLocked(hwnd);
  *owner = w;
  if (w == nullptr) return false;
  auto it = wm::TheDesktop().queues.find(w->thread);
  if (it == wm::TheDesktop().queues.end()) return true;
  return it->second->waiting && wm::NothingPendingLocked(*it->second);
}

// On the thread that owns the windows nobody else can paint them: paint
// what is pending here, as its message loop would.
void PaintPendingHere(HWND hwnd) {
  HWND top = nullptr;
  {
    std::lock_guard lock(wm::TheDesktop().lock);
    wm::Window* w = wm::FindWindowLocked(hwnd);
    if (w == nullptr) return;
    top = wm::TopLevelOf(*w).hwnd;
  }
  UpdateWindow(top);
}

}  // namespace

void ResetDesktop() {
  wm::Desktop& d = wm::TheDesktop();
  std::map<HDC, cairo_surface_t*> openDCs;
  {
    std::lock_guard lock(d.lock);
    for (auto& [key, w] : d.windows) {
      if (w->surface != nullptr) cairo_surface_destroy(w->surface);
    }
    d.windows.clear();
    d.classes.clear();
    wm::RegisterSystemClassesLocked(d);
    for (auto& [thread, queue] : d.queues) wm::FailSentMessagesLocked(*queue);
    d.queues.clear();
    d.timers.clear();
    d.manualClock = false;
    d.cursorPosition = POINT{0, 0};
    d.cursor = LoadCursorW(nullptr, IDC_ARROW);
    d.foreground = nullptr;
    d.foregroundLocked = false;
    d.attachedInput.clear();
    d.dpiAwarenessSet = false;
    if (d.screen != nullptr) cairo_surface_destroy(d.screen);
    d.screen = nullptr;
    openDCs.swap(d.openDCs);
    wm::ScreenWidthSetting().store(kDefaultScreenWidth);
    wm::ScreenHeightSetting().store(kDefaultScreenHeight);
    wm::SystemDpiSetting().store(USER_DEFAULT_SCREEN_DPI);
  }
  for (auto& [dc, surface] : openDCs) {
    CloseSurfaceDC(dc);
    cairo_surface_destroy(surface);
  }
}

void SetScreenSize(int width, int height) {
  std::lock_guard lock(wm::TheDesktop().lock);
  wm::ScreenWidthSetting().store(width);
  wm::ScreenHeightSetting().store(height);
}

void SetSystemDpi(UINT dpi) { wm::SystemDpiSetting().store(dpi); }

void UseManualClock() {
  wm::Desktop& d = wm::TheDesktop();
  std::lock_guard lock(d.lock);
  if (d.manualClock) return;
  d.manualNow = wm::Clock::now();
  d.manualClock = true;
}

void AdvanceClock(std::chrono::milliseconds by) {
  wm::Desktop& d = wm::TheDesktop();
  std::lock_guard lock(d.lock);
  if (!d.manualClock) return;
  d.manualNow += by;
  for (auto& [thread, queue] : d.queues) queue->wake.notify_all();
}

void SetCursorPosition(POINT screen) {
  std::lock_guard lock(wm::TheDesktop().lock);
  wm::TheDesktop().cursorPosition = screen;
}

bool MoveMouse(HWND hwnd, POINT client) {
  std::lock_guard lock(wm::TheDesktop().lock);
  wm::Window* w = wm::FindWindowLocked(hwnd);
  if (w == nullptr || !wm::ShownOnScreen(*w)) return false;
  LPARAM at = 0;
  wm::Window* target = PointAtLocked(*w, client, &at);
  return wm::PostInputLocked(target->hwnd, WM_MOUSEMOVE, 0, at);
}

HCURSOR CurrentCursor() {
  std::lock_guard lock(wm::TheDesktop().lock);
  return wm::TheDesktop().cursor;
}

void LockForeground(bool locked) {
  std::lock_guard lock(wm::TheDesktop().lock);
  wm::TheDesktop().foregroundLocked = locked;
}

std::vector<WindowInfo> ListWindows() {
  std::lock_guard lock(wm::TheDesktop().lock);
  std::vector<WindowInfo> list;
  for (auto& [key, w] : wm::TheDesktop().windows) list.push_back(InfoLocked(*w));
  return list;
}

HWND FindWindowOf(const std::string& className, const std::string& text) {
  std::lock_guard lock(wm::TheDesktop().lock);
  auto name = Utf8ToUtf16(className);
  if (!name) return nullptr;
  auto wanted = wm::FindClassLocked(name->c_str());
  if (wanted == nullptr) return nullptr;
  for (auto& [key, w] : wm::TheDesktop().windows) {
    if (w->windowClass == wanted && (text.empty() || Utf8(w->text) == text)) return w->hwnd;
  }
  return nullptr;
}

HWND FindControl(HWND parent, int controlId) {
  std::lock_guard lock(wm::TheDesktop().lock);
  for (auto& [key, w] : wm::TheDesktop().windows) {
    if (w->parent == parent && w->controlId == controlId) return w->hwnd;
  }
  return nullptr;
}

std::vector<TimerInfo> TimersOf(HWND hwnd) {
  std::lock_guard lock(wm::TheDesktop().lock);
  const wm::Clock::time_point now = wm::NowLocked();
  std::vector<TimerInfo> timers;
  for (const wm::Timer& t : wm::TheDesktop().timers) {
    if (t.hwnd != hwnd) continue;
    const auto dueIn = t.due > now ? t.due - now : wm::Clock::duration::zero();
    timers.push_back(TimerInfo{t.id, std::chrono::duration_cast<std::chrono::milliseconds>(t.interval),
                               std::chrono::duration_cast<std::chrono::milliseconds>(dueIn)});
  }
  return timers;
}

bool Describe(HWND hwnd, WindowInfo& info) {
  std::lock_guard lock(wm::TheDesktop().lock);
  wm::Window* w = wm::FindWindowLocked(hwnd);
  if (w == nullptr) return false;
  info = InfoLocked(*w);
  return true;
}

bool WaitForIdle(HWND hwnd, std::chrono::milliseconds limit) {
  wm::Desktop& d = wm::TheDesktop();
  DWORD owner = 0;
  {
    std::lock_guard lock(d.lock);
    wm::Window* w = wm::FindWindowLocked(hwnd);
    if (w == nullptr) return false;
    owner = w->thread;
  }
  if (owner == GetCurrentThreadId()) {
    PaintPendingHere(hwnd);
    std::lock_guard lock(d.lock);
    auto queue = wm::QueueLocked(owner);
    return queue->sent.empty() && queue->posted.empty() && wm::NextPaintLocked(owner, nullptr) == nullptr;
  }
  auto deadline = wm::Clock::now() + limit;
  std::unique_lock lock(d.lock);
  const wm::Window* w = nullptr;
  while (!IdleLocked(hwnd, &w)) {
    if (w == nullptr) return false;
    if (d.idle.wait_until(lock, deadline) == std::cv_status::timeout) return IdleLocked(hwnd, &w);
  }
  return true;
}

bool ClickAt(HWND hwnd, POINT client, bool right) {
  std::lock_guard lock(wm::TheDesktop().lock);
  wm::Window* w = wm::FindWindowLocked(hwnd);
  if (w == nullptr || !wm::ShownOnScreen(*w) || (w->style & WS_DISABLED) != 0) return false;
  LPARAM at = 0;
  wm::Window* target = PointAtLocked(*w, client, &at);
  wm::PostInputLocked(target->hwnd, right ? WM_RBUTTONDOWN : WM_LBUTTONDOWN, 0, at);
  return wm::PostInputLocked(target->hwnd, right ? WM_RBUTTONUP : WM_LBUTTONUP, 0, at);
}

bool ClickControl(HWND control) {
  RECT client{};
  if (GetClientRect(control, &client) == FALSE) return false;
  return ClickAt(control, POINT{client.right / 2, client.bottom / 2});
}

bool TypeText(HWND edit, const std::string& text) {
  auto wide = Utf8ToUtf16(text);
  if (!wide) return false;
  {
    std::lock_guard lock(wm::TheDesktop().lock);
    wm::Window* w = wm::FindWindowLocked(edit);
    if (w == nullptr || !wm::ShownOnScreen(*w) || (w->style & (WS_DISABLED | ES_READONLY)) != 0) return false;
  }
  return SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide->c_str())) != FALSE;
}

bool CaptureWindow(HWND hwnd, Picture& picture) {
  if (IsWindowVisible(hwnd) == FALSE || !WaitForIdle(hwnd)) return false;
  std::lock_guard lock(wm::TheDesktop().lock);
  wm::Window* w = wm::FindWindowLocked(hwnd);
  if (w == nullptr) return false;
  cairo_surface_t* surface = wm::TopLevelOf(*w).surface;
  RECT area = wm::VisibleClientInSurface(*w);
  // The drawing side writes these pixels under its own lock.
  std::lock_guard drawing(gdi::Lock());
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  picture.width = std::max(0, static_cast<int>(area.right - area.left));
  picture.height = std::max(0, static_cast<int>(area.bottom - area.top));
  picture.pixels.assign(static_cast<std::size_t>(picture.width) * picture.height, 0);
  for (int y = 0; y < picture.height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y + area.top) * stride);
    for (int x = 0; x < picture.width; ++x) {
      picture.pixels[static_cast<std::size_t>(y) * picture.width + x] = row[x + area.left] & 0x00FFFFFF;
    }
  }
  return true;
}

bool SaveWindowPng(HWND hwnd, const std::string& path) {
  Picture picture;
  if (!CaptureWindow(hwnd, picture) || picture.width == 0 || picture.height == 0) return false;
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, picture.width, picture.height);
  unsigned char* data = cairo_image_surface_get_data(image);
  int stride = cairo_image_surface_get_stride(image);
  for (int y = 0; y < picture.height; ++y) {
    std::memcpy(data + static_cast<std::size_t>(y) * stride, &picture.pixels[static_cast<std::size_t>(y) * picture.width],
                static_cast<std::size_t>(picture.width) * sizeof(std::uint32_t));
  }
  cairo_surface_mark_dirty(image);
  bool written = cairo_surface_write_to_png(image, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(image);
  return written;
}

}  // namespace tamrel::platform::win32k
