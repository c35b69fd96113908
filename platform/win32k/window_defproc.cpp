// What a window does with the messages its procedure passes on: the window
// text, the background erase with the class brush, painting and closing,
// the cursor and the controls' default colours; and the window relations
// (parent, control ids) programs ask for.
#include <algorithm>
#include <cstring>

#include "platform/kernel32.h"
#include "platform/win32k/control_common.h"
#include "platform/win32k/user.h"
#include "platform/win32k/window_state.h"

namespace tamrel::platform::win32k {
namespace {

std::u16string TextOf(LPCWSTR text) { return text == nullptr ? std::u16string() : std::u16string(text); }

LRESULT CopyTextOut(HWND hwnd, WPARAM capacity, LPWSTR out) {
  if (out == nullptr || capacity == 0) return 0;
  std::lock_guard lock(wm::TheDesktop().lock);
  wm::Window* w = wm::FindWindowLocked(hwnd);
  if (w == nullptr) return 0;
  std::size_t count = std::min<std::size_t>(w->text.size(), capacity - 1);
  std::memcpy(out, w->text.data(), count * sizeof(char16_t));
  out[count] = 0;
  return static_cast<LRESULT>(count);
}

// Other threads' windows answer text questions from what the window keeps,
// so a caller never blocks on a thread that is not pumping messages.
bool OwnedByCaller(HWND hwnd, std::u16string* storedText) {
  std::lock_guard lock(wm::TheDesktop().lock);
  wm::Window* w = wm::CheckWindowLocked(hwnd);
  if (w == nullptr) return false;
  *storedText = w->text;
  return w->thread == GetCurrentThreadId();
}

}  // namespace

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_NCCREATE: {
      auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      std::lock_guard lock(wm::TheDesktop().lock);
      if (wm::Window* w = wm::FindWindowLocked(hwnd)) w->text = TextOf(create != nullptr ? create->lpszName : nullptr);
      return TRUE;
    }
    case WM_SETTEXT: {
      std::lock_guard lock(wm::TheDesktop().lock);
      wm::Window* w = wm::FindWindowLocked(hwnd);
      if (w == nullptr) return FALSE;
      w->text = TextOf(reinterpret_cast<LPCWSTR>(lparam));
      return TRUE;
    }
    case WM_GETTEXT:
      return CopyTextOut(hwnd, wparam, reinterpret_cast<LPWSTR>(lparam));
    case WM_GETTEXTLENGTH: {
      std::lock_guard lock(wm::TheDesktop().lock);
      wm::Window* w = wm::FindWindowLocked(hwnd);
      return w == nullptr ? 0 : static_cast<LRESULT>(w->text.size());
    }
    case WM_PAINT: {
      PAINTSTRUCT paint{};
      // Validates the window, so a procedure that does not paint is not asked again.
      BeginPaint(hwnd, &paint);
      EndPaint(hwnd, &paint);
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH brush = nullptr;
      RECT client{};
      {
        std::lock_guard lock(wm::TheDesktop().lock);
        wm::Window* w = wm::FindWindowLocked(hwnd);
        if (w == nullptr) return 0;
        brush = w->windowClass->background;
        client = RECT{0, 0, wm::ClientWidth(*w), wm::ClientHeight(*w)};
      }
      if (brush == nullptr) return 0;
      FillRect(reinterpret_cast<HDC>(wparam), &client, brush);
      return 1;
    }
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_SETCURSOR: {
      HWND parent = nullptr;
      HCURSOR cursor = nullptr;
      {
        std::lock_guard lock(wm::TheDesktop().lock);
        wm::Window* w = wm::FindWindowLocked(hwnd);
        if (w == nullptr) return FALSE;
        parent = w->parent;
        cursor = w->windowClass->cursor;
      }
      // A parent may set the cursor for its children, as on Windows.
      if (parent != nullptr && SendMessageW(parent, WM_SETCURSOR, wparam, lparam) != FALSE) return TRUE;
      if (static_cast<short>(LOWORD(static_cast<std::uintptr_t>(lparam))) == HTCLIENT && cursor != nullptr) {
        SetCursor(cursor);
        return TRUE;
      }
      return FALSE;
    }
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC:
      return reinterpret_cast<LRESULT>(wm::DefaultControlColors(reinterpret_cast<HDC>(wparam), msg));
    default:
      return 0;
  }
}

int GetWindowTextW(HWND hwnd, LPWSTR text, int max_count) {
  std::u16string stored;
  bool own = OwnedByCaller(hwnd, &stored);
  if (text == nullptr || max_count <= 0) return 0;
  if (own) {
    return static_cast<int>(SendMessageW(hwnd, WM_GETTEXT, static_cast<WPARAM>(max_count), reinterpret_cast<LPARAM>(text)));
  }
  if (!IsWindow(hwnd)) {
    text[0] = 0;
    return 0;
  }
  std::size_t count = std::min<std::size_t>(stored.size(), static_cast<std::size_t>(max_count) - 1);
  std::memcpy(text, stored.data(), count * sizeof(char16_t));
  text[count] = 0;
  return static_cast<int>(count);
}

int GetWindowTextLengthW(HWND hwnd) {
  std::u16string stored;
  bool own = OwnedByCaller(hwnd, &stored);
  if (own) return static_cast<int>(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0));
  return static_cast<int>(stored.size());
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) != FALSE ? TRUE : FALSE;
}

HWND GetParent(HWND hwnd) {
  std::lock_guard lock(wm::TheDesktop().lock);
  wm::Window* w = wm::CheckWindowLocked(hwnd);
  if (w == nullptr) return nullptr;
  if (w->parent != nullptr) return w->parent;
  // A popup's owner counts as its parent; an overlapped window has none.
  return (w->style & WS_POPUP) != 0 ? w->owner : nullptr;
}

HWND GetDlgItem(HWND dialog, int id) {
  std::lock_guard lock(wm::TheDesktop().lock);
  if (wm::CheckWindowLocked(dialog) == nullptr) return nullptr;
  for (auto& [key, w] : wm::TheDesktop().windows) {
    if (w->parent == dialog && w->controlId == id && !w->destroying) return w->hwnd;
  }
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
  std::lock_guard lock(wm::TheDesktop().lock);
  wm::Window* w = wm::CheckWindowLocked(hwnd);
  return w == nullptr || w->parent == nullptr ? 0 : w->controlId;
}

}  // namespace tamrel::platform::win32k
