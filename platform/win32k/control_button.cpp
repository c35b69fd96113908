// The built-in "BUTTON" class: push buttons, check boxes and owner-drawn
// buttons. A press marks the button pushed; the release inside it clicks,
// which toggles an automatic check box and tells the parent BN_CLICKED.
#include "platform/win32k/control_common.h"
#include "platform/win32k/gdi.h"
#include "platform/win32k/user.h"

namespace tamrel::platform::win32k::wm {
namespace {

constexpr DWORD kButtonTypeMask = 0x0F;
constexpr COLORREF kFace = RGB(225, 225, 225);
constexpr COLORREF kFacePushed = RGB(204, 228, 247);
constexpr COLORREF kFaceDisabled = RGB(204, 204, 204);
constexpr COLORREF kBorder = RGB(173, 173, 173);
constexpr COLORREF kBorderPushed = RGB(0, 84, 153);
constexpr COLORREF kBorderFocused = RGB(0, 120, 215);
constexpr COLORREF kBorderDisabled = RGB(191, 191, 191);
constexpr COLORREF kTextDisabled = RGB(131, 131, 131);
constexpr COLORREF kBoxInk = RGB(51, 51, 51);
constexpr COLORREF kBoxFill = RGB(255, 255, 255);
// Check box geometry at 96 DPI.
constexpr int kBoxSize = 13;
constexpr int kBoxTextGap = 6;
constexpr int kMarkPenWidth = 2;

DWORD TypeOf(DWORD style) { return style & kButtonTypeMask; }

void DrawFrame(HDC dc, const RECT& rect, COLORREF border, COLORREF fill) {
  FillWithColor(dc, rect, border);
  FillWithColor(dc, RECT{rect.left + 1, rect.top + 1, rect.right - 1, rect.bottom - 1}, fill);
}

void Click(HWND hwnd) {
  std::optional<Window> w = DescribeControl(hwnd);
  if (!w || (w->style & WS_DISABLED) != 0) return;
  if (TypeOf(w->style) == BS_AUTOCHECKBOX) {
    bool live = UpdateControl(
        hwnd, [](ControlState& state) { state.check = state.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED; });
    if (live) InvalidateRect(hwnd, nullptr, TRUE);
  }
  NotifyParent(hwnd, BN_CLICKED);
}

void PaintPushButton(HDC dc, const Window& w, const RECT& client, bool focused) {
  bool disabled = (w.style & WS_DISABLED) != 0;
  ParentControlColors(w.hwnd, dc, WM_CTLCOLORBTN);
  COLORREF border = disabled ? kBorderDisabled : w.control.pushed ? kBorderPushed : focused ? kBorderFocused : kBorder;
  COLORREF face = disabled ? kFaceDisabled : w.control.pushed ? kFacePushed : kFace;
  DrawFrame(dc, client, border, face);
  if (disabled) SetTextColor(dc, kTextDisabled);
  SetBkMode(dc, TRANSPARENT);
  DrawControlText(dc, w.hwnd, w.text, client, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

void PaintCheckBox(HDC dc, const Window& w, const RECT& client) {
  bool disabled = (w.style & WS_DISABLED) != 0;
  HBRUSH background = ParentControlColors(w.hwnd, dc, WM_CTLCOLORSTATIC);
  FillRect(dc, &client, background);
  UINT dpi = SystemDpiSetting().load();
  int box = ScaleForDpi(kBoxSize, dpi);
  int top = (client.bottom - box) / 2;
  RECT boxRect{0, top, box, top + box};
  DrawFrame(dc, boxRect, disabled ? kFaceDisabled : kBoxInk, kBoxFill);
  if (w.control.check == BST_CHECKED) {
    HPEN pen = CreatePen(PS_SOLID, ScaleForDpi(kMarkPenWidth, dpi), disabled ? kBorderDisabled : kBoxInk);
    HGDIOBJ oldPen = SelectObject(dc, pen);
    POINT mark[3] = {{boxRect.left + box * 3 / 13, top + box * 6 / 13},
                     {boxRect.left + box * 5 / 13, top + box * 9 / 13},
                     {boxRect.left + box * 10 / 13, top + box * 3 / 13}};
    Polyline(dc, mark, 3);
    SelectObject(dc, oldPen);
    DeleteObject(pen);
  }
  if (disabled) SetTextColor(dc, kTextDisabled);
  RECT textRect{box + ScaleForDpi(kBoxTextGap, dpi), 0, client.right, client.bottom};
  DrawControlText(dc, w.hwnd, w.text, textRect, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
}

void Paint(HDC dc, const Window& w, const RECT& client) {
  bool focused = GetFocus() == w.hwnd;
  DWORD type = TypeOf(w.style);
  if (type == BS_OWNERDRAW) {
    UINT state = (w.control.pushed ? ODS_SELECTED : 0) | ((w.style & WS_DISABLED) != 0 ? ODS_DISABLED : 0) |
                 (focused ? ODS_FOCUS : 0);
    DRAWITEMSTRUCT item{ODT_BUTTON, static_cast<UINT>(w.controlId), 0, ODA_DRAWENTIRE, state, w.hwnd, dc, client, 0};
    if (w.parent != nullptr) {
      SendMessageW(w.parent, WM_DRAWITEM, static_cast<WPARAM>(w.controlId), reinterpret_cast<LPARAM>(&item));
    }
  } else if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX) {
    PaintCheckBox(dc, w, client);
  } else {
    PaintPushButton(dc, w, client, focused);
  }
}

// Sets the pushed state; true when it changed.
bool SetPushed(HWND hwnd, bool pushed, bool tracking) {
  bool changed = false;
  UpdateControl(hwnd, [&](ControlState& state) {
    changed = state.pushed != pushed;
    state.pushed = pushed;
    state.tracking = tracking;
  });
  return changed;
}

}  // namespace

LRESULT ButtonProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (std::optional<LRESULT> handled = CommonControlMessage(hwnd, message, wparam, lparam)) return *handled;
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      if (IsWindowEnabled(hwnd) == FALSE) return 0;
      SetFocus(hwnd);
      if (SetPushed(hwnd, true, true)) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    case WM_LBUTTONUP: {
      std::optional<ControlState> state = ReadControl(hwnd);
      if (!state || !state->tracking) return 0;
      if (SetPushed(hwnd, false, false)) InvalidateRect(hwnd, nullptr, TRUE);
      RECT client{};
      GetClientRect(hwnd, &client);
      POINT at{static_cast<short>(LOWORD(static_cast<std::uintptr_t>(lparam))),
               static_cast<short>(HIWORD(static_cast<std::uintptr_t>(lparam)))};
      if (Contains(client, at)) Click(hwnd);
      return 0;
    }
    case BM_CLICK:
      Click(hwnd);
      return 0;
    case BM_GETCHECK: {
      std::optional<ControlState> state = ReadControl(hwnd);
      return state ? static_cast<LRESULT>(state->check) : 0;
    }
    case BM_SETCHECK: {
      WPARAM check = wparam == BST_CHECKED ? BST_CHECKED : BST_UNCHECKED;
      if (UpdateControl(hwnd, [check](ControlState& state) { state.check = check; })) {
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      return 0;
    }
    case BM_GETSTATE: {
      std::optional<ControlState> state = ReadControl(hwnd);
      if (!state) return 0;
      return static_cast<LRESULT>(state->check) | (state->pushed ? BST_PUSHED : 0) |
             (GetFocus() == hwnd ? BST_FOCUS : 0);
    }
    case BM_SETSTATE: {
      std::optional<ControlState> state = ReadControl(hwnd);
      if (state && SetPushed(hwnd, wparam != 0, state->tracking)) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    case WM_SETTEXT:
      return SetTextAndRedraw(hwnd, wparam, lparam);
    case WM_PAINT:
      PaintControl(hwnd, &Paint);
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

}  // namespace tamrel::platform::win32k::wm
