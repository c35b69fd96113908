// The paint cycle: invalidated areas gather into one update rectangle per
// window, GetMessageW hands out WM_PAINT for it, BeginPaint validates it,
// erases and gives a device context clipped to it in the top-level window's
// surface; children paint over their parent after it.
#include <set>

#include "platform/kernel32.h"
#include "platform/win32k/paint_target.h"
#include "platform/win32k/user.h"
#include "platform/win32k/window_state.h"

namespace tamrel::platform::win32k {
namespace {

// Carries what is worked out under the desktop lock to OpenTracked, which runs after that lock is
// dropped. There is no destructor, so a filled target has to reach OpenTracked or its surface
// reference is never given back.
struct DrawingTarget {
  cairo_surface_t* surface = nullptr;  // referenced for the context's life
  POINT origin{};
  RECT clip{};
};

// Takes over the target's surface reference: openDCs keeps it until CloseTracked, or it is dropped
// here when no context could be opened. Call it without the desktop lock, a plain mutex that it
// locks itself.
HDC OpenTracked(const DrawingTarget& target) {
  HDC dc = OpenSurfaceDC(target.surface, target.origin, target.clip);
  std::lock_guard lock(wm::TheDesktop().lock);
  if (dc == nullptr) {
    cairo_surface_destroy(target.surface);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  wm::TheDesktop().openDCs.emplace(dc, target.surface);
  return dc;
}

// The entry leaves openDCs under the lock, so when a context is closed twice only the first call
// finds it and the surface reference is dropped once.
bool CloseTracked(HDC dc) {
  cairo_surface_t* surface = nullptr;
  {
    std::lock_guard lock(wm::TheDesktop().lock);
    auto& open = wm::TheDesktop().openDCs;
    auto it = open.find(dc);
    if (it == open.end()) return false;
    surface = it->second;
    open.erase(it);
  }
  CloseSurfaceDC(dc);
  // Dropped after the context is closed, because this may be the last reference to the surface it
  // drew on.
  cairo_surface_destroy(surface);
  return true;
}

// The window's client in its top-level surface, limited to area (client
// pixels); the surface gains a reference for the caller.
DrawingTarget TargetLocked(wm::Window& w, const RECT& area) {
  wm::Window& top = wm::TopLevelOf(w);
  POINT origin = wm::ClientOriginInSurface(w);
  // With the client origin at (10, 30), an area of {0, 0, 50, 20} becomes {10, 30, 60, 50} in the
  // surface, then loses whatever lies outside the visible client.
  RECT clip = wm::Intersect(wm::Offset(area, origin.x, origin.y), wm::VisibleClientInSurface(w));
  return DrawingTarget{cairo_surface_reference(top.surface), origin, clip};
}

// The result is borrowed from the desktop: take a reference before letting go of the lock, since a
// later call may replace the surface.
cairo_surface_t* ScreenSurfaceLocked() {
  wm::Desktop& d = wm::TheDesktop();
  int width = wm::ScreenWidthSetting().load();
  int height = wm::ScreenHeightSetting().load();
  if (d.screen != nullptr &&
      (cairo_image_surface_get_width(d.screen) != width || cairo_image_surface_get_height(d.screen) != height)) {
    // Contexts still open on the old surface hold their own references, so they go on drawing
    // there and not on the new one.
    cairo_surface_destroy(d.screen);
    d.screen = nullptr;
  }
  if (d.screen == nullptr) d.screen = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  return d.screen;
}

}  // namespace

namespace wm {

// Only looks: the update stays set until BeginPaint clears it, so a window that never calls
// BeginPaint is found again on the next call unless it is in skip.
HWND NextPaintLocked(DWORD thread, HWND filter, const std::set<HWND>* skip) {
  for (auto& [key, w] : TheDesktop().windows) {
    if (w->thread != thread || !w->hasUpdate || w->destroying || !ShownOnScreen(*w)) continue;
    if (filter != nullptr && !IsDescendantOf(*w, filter)) continue;
    if (skip != nullptr && skip->contains(w->hwnd)) continue;
    return w->hwnd;
  }
  return nullptr;
}

}  // namespace wm

UINT CurrentSystemDpi() { return wm::SystemDpiSetting().load(); }

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  wm::Desktop& d = wm::TheDesktop();
  std::lock_guard lock(d.lock);
  if (hwnd == nullptr) {
    for (auto& [key, w] : d.windows) {
      // rect is ignored without a window; each top-level window gets a null rectangle instead.
      if (w->parent == nullptr) wm::InvalidateLocked(*w, nullptr, erase != FALSE);
    }
    return TRUE;
  }
  wm::Window* w = wm::CheckWindowLocked(hwnd);
  if (w == nullptr) return FALSE;
  wm::InvalidateLocked(*w, rect, erase != FALSE);
  return TRUE;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint) {
  if (paint == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  *paint = PAINTSTRUCT{};
  bool erase = false;
  DrawingTarget target;
  {
    wm::Desktop& d = wm::TheDesktop();
    std::lock_guard lock(d.lock);
    wm::Window* w = wm::CheckWindowLocked(hwnd);
    if (w == nullptr) return nullptr;
    // With nothing to update the area is empty, so the caller still gets a context, but one
    // clipped to nothing.
    RECT area = w->hasUpdate ? w->update : RECT{0, 0, 0, 0};
    erase = w->hasUpdate && w->erase;
    // Cleared before any of the window's painting code runs, so an invalidation made while it
    // paints is kept for another WM_PAINT.
    w->hasUpdate = false;
    w->erase = false;
    w->update = RECT{};
    // Children are opaque: whatever the parent paints under them, they paint
    // again afterwards.
    for (auto& [key, child] : d.windows) {
      if (child->parent != hwnd || !wm::ShownOnScreen(*child)) continue;
      // A child at {20, 10, 60, 40} under an area of {0, 0, 30, 30} overlaps in {20, 10, 30, 30},
      // which is {0, 0, 10, 20} in its own client. Only direct children are marked; theirs follow
      // when they call BeginPaint.
      RECT under = wm::Intersect(area, child->rect);
      if (wm::RectEmpty(under)) continue;
      RECT inChild = wm::Offset(under, -child->rect.left, -child->rect.top);
      wm::InvalidateLocked(*child, &inChild, true);
    }
    paint->rcPaint = area;
    target = TargetLocked(*w, area);
  }
  HDC dc = OpenTracked(target);
  if (dc == nullptr) return nullptr;
  paint->hdc = dc;
  paint->fErase = FALSE;
  // Sent with the lock released, as SendMessageW takes it and the procedure may draw. A zero
  // answer means the background was not erased, so fErase tells the program to do it.
  if (erase) paint->fErase = SendMessageW(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) == 0 ? TRUE : FALSE;
  return dc;
}

// The context alone identifies the painting; the result is TRUE even when it was already closed.
BOOL EndPaint(HWND, const PAINTSTRUCT* paint) {
  if (paint != nullptr && paint->hdc != nullptr) CloseTracked(paint->hdc);
  return TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
  {
    std::lock_guard lock(wm::TheDesktop().lock);
    if (wm::CheckWindowLocked(hwnd) == nullptr) return FALSE;
  }
  // The window, then its descendants (which its own painting may have
  // invalidated), each once even if its procedure leaves it invalid.
  std::set<HWND> painted;
  for (;;) {
    HWND next = nullptr;
    {
      std::lock_guard lock(wm::TheDesktop().lock);
      // Looked up afresh each round, since the last procedure may have changed or destroyed
      // windows. Descendants owned by another thread are passed over.
      next = wm::NextPaintLocked(GetCurrentThreadId(), hwnd, &painted);
    }
    if (next == nullptr) return TRUE;
    painted.insert(next);
    SendMessageW(next, WM_PAINT, 0, 0);
  }
}

HDC GetDC(HWND hwnd) {
  DrawingTarget target;
  {
    std::lock_guard lock(wm::TheDesktop().lock);
    if (hwnd == nullptr) {
      cairo_surface_t* screen = ScreenSurfaceLocked();
      target = DrawingTarget{cairo_surface_reference(screen), POINT{0, 0},
                             RECT{0, 0, wm::ScreenWidthSetting().load(), wm::ScreenHeightSetting().load()}};
    } else {
      wm::Window* w = wm::CheckWindowLocked(hwnd);
      if (w == nullptr) return nullptr;
      // Covers the whole client and leaves the pending update alone, so a WM_PAINT that is due
      // still comes.
      target = TargetLocked(*w, RECT{0, 0, wm::ClientWidth(*w), wm::ClientHeight(*w)});
    }
  }
  return OpenTracked(target);
}

int ReleaseDC(HWND, HDC dc) { return CloseTracked(dc) ? 1 : 0; }

}  // namespace tamrel::platform::win32k
