#include "platform/win32k/control_common.h"

#include "platform/win32k/gdi.h"
#include "platform/win32k/user.h"

namespace tamrel::platform::win32k::wm {
namespace {

constexpr COLORREF kWindowColor = RGB(255, 255, 255);
constexpr COLORREF kFaceColor = RGB(240, 240, 240);
constexpr COLORREF kTextColor = RGB(0, 0, 0);

// The dialog-face brush, made once; made again should the drawing side have
// forgotten it.
HBRUSH FaceBrush() {
  static std::mutex lock;
  static HBRUSH brush = nullptr;
  std::lock_guard guard(lock);
  if (brush == nullptr || GetObjectType(brush) != OBJ_BRUSH) brush = CreateSolidBrush(kFaceColor);
  return brush;
}

}  // namespace

HBRUSH DefaultControlColors(HDC dc, UINT message) {
  bool edit = message == WM_CTLCOLOREDIT;
  SetTextColor(dc, kTextColor);
  SetBkColor(dc, edit ? kWindowColor : kFaceColor);
  return edit ? static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)) : FaceBrush();
}

HBRUSH ParentControlColors(HWND control, HDC dc, UINT message) {
  HWND parent = GetParent(control);
  HBRUSH brush = nullptr;
  if (parent != nullptr) {
    brush = reinterpret_cast<HBRUSH>(
        SendMessageW(parent, message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control)));
  }
  return brush != nullptr ? brush : DefaultControlColors(dc, message);
}

HFONT ControlFont(HWND control) {
  std::optional<ControlState> state = ReadControl(control);
  if (state && state->font != nullptr) return state->font;
  return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

std::optional<ControlState> ReadControl(HWND control) {
  std::lock_guard lock(TheDesktop().lock);
  Window* w = FindWindowLocked(control);
  if (w == nullptr) return std::nullopt;
  return w->control;
}

std::optional<Window> DescribeControl(HWND control) {
  std::lock_guard lock(TheDesktop().lock);
  Window* w = FindWindowLocked(control);
  if (w == nullptr) return std::nullopt;
  Window copy;
  copy.hwnd = w->hwnd;
  copy.style = w->style;
  copy.exStyle = w->exStyle;
  copy.text = w->text;
  copy.parent = w->parent;
  copy.controlId = w->controlId;
  copy.rect = w->rect;
  copy.control = w->control;
  return copy;
}

bool UpdateControl(HWND control, const std::function<void(ControlState&)>& change) {
  std::lock_guard lock(TheDesktop().lock);
  Window* w = FindWindowLocked(control);
  if (w == nullptr) return false;
  change(w->control);
  return true;
}

void PaintControl(HWND control, void (*paint)(HDC dc, const Window& w, const RECT& client)) {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(control, &ps);
  std::optional<Window> w = DescribeControl(control);
  RECT client{};
  if (dc != nullptr && w && GetClientRect(control, &client) != FALSE) paint(dc, *w, client);
  EndPaint(control, &ps);
}

void FillWithColor(HDC dc, const RECT& rect, COLORREF color) {
  HBRUSH brush = CreateSolidBrush(color);
  FillRect(dc, &rect, brush);
  DeleteObject(brush);
}

void DrawControlText(HDC dc, HWND control, const std::u16string& text, RECT rect, UINT format) {
  HGDIOBJ oldFont = SelectObject(dc, ControlFont(control));
  DrawTextW(dc, text.c_str(), -1, &rect, format);
  SelectObject(dc, oldFont);
}

LRESULT SetTextAndRedraw(HWND control, WPARAM wparam, LPARAM lparam) {
  LRESULT result = DefWindowProcW(control, WM_SETTEXT, wparam, lparam);
  InvalidateRect(control, nullptr, TRUE);
  return result;
}

std::optional<LRESULT> CommonControlMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SETFONT: {
      bool live = UpdateControl(hwnd, [&](ControlState& state) { state.font = reinterpret_cast<HFONT>(wparam); });
      if (live && LOWORD(static_cast<std::uintptr_t>(lparam)) != 0) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    case WM_GETFONT: {
      std::optional<ControlState> state = ReadControl(hwnd);
      return state ? reinterpret_cast<LRESULT>(state->font) : 0;
    }
    case WM_ENABLE:
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_ERASEBKGND:
      return 1;  // the control's WM_PAINT fills its whole client
    default:
      return std::nullopt;
  }
}

void NotifyParent(HWND control, WORD code) {
  std::optional<Window> w = DescribeControl(control);
  if (!w || w->parent == nullptr) return;
  SendMessageW(w->parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(w->controlId), code),
               reinterpret_cast<LPARAM>(control));
}

}  // namespace tamrel::platform::win32k::wm
