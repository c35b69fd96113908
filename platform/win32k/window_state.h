// The window manager's state: classes, windows, the message queue of every
// thread that has one, timers, the clock, the cursor and the foreground, all
// under one desktop lock. Nothing here calls a window procedure; callers
// drop the lock first (see CallProcedure).
#pragma once

#include <cairo.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/winuser.h"

namespace tamrel::platform::win32k::wm {

using Clock = std::chrono::steady_clock;

struct WindowClass {
  ATOM atom = 0;
  std::u16string name;
  std::u16string key;  // the name folded to lower case: class names ignore case
  UINT style = 0;
  WNDPROC proc = nullptr;
  HINSTANCE instance = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  bool system = false;  // BUTTON, EDIT, STATIC: always there, never unregistered
};

// Widths of the non-client frame around the client area, in pixels.
struct Insets {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// What the built-in controls keep besides the window's own state.
struct ControlState {
  bool pushed = false;    // BST_PUSHED: pressed and not yet released
  bool tracking = false;  // the button saw the press and waits for the release
  WPARAM check = BST_UNCHECKED;
  HFONT font = nullptr;
};

struct Window {
  HWND hwnd = nullptr;
  std::shared_ptr<const WindowClass> windowClass;
  WNDPROC proc = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  std::u16string text;
  HWND parent = nullptr;  // WS_CHILD windows only
  HWND owner = nullptr;   // top-level windows created with a parent
  int controlId = 0;
  DWORD thread = 0;
  // The whole window: screen pixels for a top-level window, the parent's
  // client pixels for a child.
  RECT rect{};
  Insets frame;
  std::uint64_t zOrder = 0;  // higher is nearer the user among siblings
  bool hasUpdate = false;
  RECT update{};  // client pixels, the bounding rectangle of every invalidation
  bool erase = false;
  cairo_surface_t* surface = nullptr;  // top-level windows: the client's pixels
  bool destroying = false;
  ControlState control;
};

struct ThreadQueue;

// A SendMessageW from another thread, waiting for the owning thread to call
// the procedure inside its GetMessageW (or its own SendMessageW).
struct SentMessage {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  LRESULT result = 0;
  bool done = false;
  std::shared_ptr<ThreadQueue> sender;
};

struct QueuedMessage {
  MSG msg{};
  bool input = false;  // mouse input of the desktop, which brings WM_SETCURSOR first
};

struct ThreadQueue {
  DWORD thread = 0;
  std::deque<QueuedMessage> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  bool quit = false;
  int quitCode = 0;
  bool waiting = false;  // blocked inside GetMessageW with nothing to take
  HWND focus = nullptr;
  std::condition_variable wake;
};

struct Timer {
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  DWORD thread = 0;
  Clock::duration interval{};
  TIMERPROC callback = nullptr;
  Clock::time_point due{};
};

struct Desktop {
  std::mutex lock;
  // Notified whenever a thread starts waiting in GetMessageW.
  std::condition_variable idle;
  std::map<std::uintptr_t, std::unique_ptr<Window>> windows;  // by handle: creation order
  std::uintptr_t nextWindow = 0;
  std::uint64_t nextZOrder = 0;
  std::vector<std::shared_ptr<WindowClass>> classes;
  ATOM nextAtom = 0;
  std::map<DWORD, std::shared_ptr<ThreadQueue>> queues;
  std::vector<Timer> timers;
  UINT_PTR nextThreadTimerId = 0;
  bool manualClock = false;
  Clock::time_point manualNow{};
  POINT cursorPosition{};
  HCURSOR cursor = nullptr;
  HWND foreground = nullptr;
  bool foregroundLocked = false;
  std::set<std::pair<DWORD, DWORD>> attachedInput;  // (attach, attachTo)
  bool dpiAwarenessSet = false;
  cairo_surface_t* screen = nullptr;  // GetDC(nullptr)'s pixels
  // Device contexts BeginPaint and GetDC gave, with the reference on the
  // surface they draw into, kept until EndPaint or ReleaseDC.
  std::map<HDC, cairo_surface_t*> openDCs;
};

Desktop& TheDesktop();

// Settings read without the desktop lock, so the drawing side may ask while
// it holds its own.
std::atomic<UINT>& SystemDpiSetting();
std::atomic<int>& ScreenWidthSetting();
std::atomic<int>& ScreenHeightSetting();

// Everything below that finds or takes a Window, or ends in Locked, needs the
// desktop lock held; CallProcedure, ServeSentMessage and the procedures need
// it free.

Window* FindWindowLocked(HWND hwnd);
// The live window, or null with ERROR_INVALID_WINDOW_HANDLE set.
Window* CheckWindowLocked(HWND hwnd);
// The thread's queue, made on first use. The calling thread's own queue is
// ended with the thread: its windows and timers go, and whoever still waits
// on a message sent to it gets 0.
std::shared_ptr<ThreadQueue> QueueLocked(DWORD thread);
Clock::time_point NowLocked();
DWORD TickCountLocked();
// Registers BUTTON, EDIT and STATIC.
void RegisterSystemClassesLocked(Desktop& d);
std::shared_ptr<WindowClass> FindClassLocked(LPCWSTR name);

// The non-client frame of a top-level window of these styles at a DPI
// (child windows have none: controls draw their edges inside their client).
Insets FrameInsets(DWORD style, DWORD exStyle, bool menu, UINT dpi);
int ClientWidth(const Window& w);
int ClientHeight(const Window& w);
Window& TopLevelOf(Window& w);
// The client area's top-left corner in screen pixels.
POINT ClientOriginOnScreen(const Window& w);
// The whole window, frame included, in screen pixels.
RECT WindowRectOnScreen(const Window& w);
// The client area's top-left corner in its top-level window's surface.
POINT ClientOriginInSurface(const Window& w);
// The part of the top-level surface the window's client may draw on: its
// client area cut by every ancestor's.
RECT VisibleClientInSurface(const Window& w);
// WS_VISIBLE on the window and every ancestor.
bool ShownOnScreen(const Window& w);
bool IsDescendantOf(const Window& w, HWND ancestor);
// Children and owned windows of hwnd, in creation order.
std::vector<HWND> DependentsLocked(HWND hwnd);
// Adds rect (client pixels, cut to the client) to the window's update region.
void InvalidateLocked(Window& w, const RECT* rect, bool erase);
// Puts the top-level surface at the client size; true when it was remade.
bool FitSurfaceLocked(Window& w);
// Drops everything queued for a window that is going away.
void ForgetWindowLocked(HWND hwnd);
// Takes the keyboard focus from hwnd and its descendants, on every thread.
void DropFocusWithinLocked(HWND hwnd);
// Marks the part of a shown child's parent that rect (parent client pixels)
// covers for repainting; nothing for a top-level window.
void InvalidateUnderLocked(const Window& child, const RECT& rect);
// Ends every message waiting in the queue unserved: each sender gets 0.
void FailSentMessagesLocked(ThreadQueue& queue);

// The first window of the thread (filter or a descendant of it, when one is
// given; none of skip) that is shown and has something to paint; null when
// none.
HWND NextPaintLocked(DWORD thread, HWND filter, const std::set<HWND>* skip = nullptr);
// Takes the thread's earliest due timer as a WM_TIMER into out (once however
// many periods passed) and starts its next period; false when none is due.
bool TakeDueTimerLocked(DWORD thread, HWND filter, MSG* out);
// When the thread's next timer falls due, if it has one.
std::optional<Clock::time_point> NextTimerDueLocked(DWORD thread);
// Nothing for the thread to take: no sent or posted message, paint or due timer.
bool NothingPendingLocked(const ThreadQueue& queue);

// Calls the window's procedure on this thread, without the lock; 0 when the
// window is gone.
LRESULT CallProcedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
// Runs a message another thread sent, then wakes the sender.
void ServeSentMessage(const std::shared_ptr<SentMessage>& sent);
// Queues mouse input for the window under the desktop's cursor.
bool PostInputLocked(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// The procedures of the built-in controls.
LRESULT ButtonProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT EditProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT StaticProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

bool RectEmpty(const RECT& r);
RECT Intersect(const RECT& a, const RECT& b);
RECT Union(const RECT& a, const RECT& b);
RECT Offset(const RECT& r, int dx, int dy);
bool Contains(const RECT& r, POINT p);
int ScaleForDpi(int pixels96, UINT dpi);
// x and y in one lParam, as WM_SIZE, WM_MOVE and the mouse messages carry them.
LPARAM PackPoint(int x, int y);

}  // namespace tamrel::platform::win32k::wm
