// The built-in "EDIT" class: one line of text (ES_MULTILINE wraps), kept
// whole under ES_PASSWORD and shown as one bullet per character, drawn in
// the colours the parent answers WM_CTLCOLOREDIT with (WM_CTLCOLORSTATIC
// when read-only or disabled). A change of its text tells the parent
// EN_CHANGE, as Windows' edit control does for WM_SETTEXT too.
#include "platform/win32k/control_common.h"
#include "platform/win32k/gdi.h"
#include "platform/win32k/user.h"

namespace tamrel::platform::win32k::wm {
namespace {

constexpr char16_t kPasswordBullet = u'\u25CF';
constexpr COLORREF kBorder = RGB(122, 122, 122);
constexpr COLORREF kBorderFocused = RGB(0, 120, 215);
constexpr COLORREF kTextDisabled = RGB(109, 109, 109);
// Space between the border and the text at 96 DPI.
constexpr int kTextMargin = 2;

void DrawBorder(HDC dc, const RECT& r, COLORREF color) {
  HBRUSH brush = CreateSolidBrush(color);
  const RECT edges[4] = {{r.left, r.top, r.right, r.top + 1},
                         {r.left, r.bottom - 1, r.right, r.bottom},
                         {r.left, r.top, r.left + 1, r.bottom},
                         {r.right - 1, r.top, r.right, r.bottom}};
  for (const RECT& edge : edges) FillRect(dc, &edge, brush);
  DeleteObject(brush);
}

void Paint(HDC dc, const Window& w, const RECT& client) {
  bool disabled = (w.style & WS_DISABLED) != 0;
  bool readOnly = (w.style & ES_READONLY) != 0;
  HBRUSH background = ParentControlColors(w.hwnd, dc, readOnly || disabled ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT);
  FillRect(dc, &client, background);
  int border = 0;
  if ((w.style & WS_BORDER) != 0 || (w.exStyle & WS_EX_CLIENTEDGE) != 0) {
    DrawBorder(dc, client, GetFocus() == w.hwnd ? kBorderFocused : kBorder);
    border = 1;
  }
  std::u16string shown = (w.style & ES_PASSWORD) != 0 ? std::u16string(w.text.size(), kPasswordBullet) : w.text;
  int margin = border + ScaleForDpi(kTextMargin, SystemDpiSetting().load());
  RECT textRect{client.left + margin, client.top + border, client.right - margin, client.bottom - border};
  UINT format = (w.style & ES_MULTILINE) != 0 ? DT_LEFT | DT_TOP | DT_WORDBREAK | DT_NOPREFIX
                                              : DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX;
  if (disabled) SetTextColor(dc, kTextDisabled);
  DrawControlText(dc, w.hwnd, shown, textRect, format);
}

}  // namespace

LRESULT EditProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (std::optional<LRESULT> handled = CommonControlMessage(hwnd, message, wparam, lparam)) return *handled;
  switch (message) {
    case WM_SETTEXT: {
      LRESULT result = SetTextAndRedraw(hwnd, wparam, lparam);
      NotifyParent(hwnd, EN_CHANGE);
      return result;
    }
    case WM_LBUTTONDOWN:
      if (IsWindowEnabled(hwnd) != FALSE) SetFocus(hwnd);
      return 0;
    case WM_PAINT:
      PaintControl(hwnd, &Paint);
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

}  // namespace tamrel::platform::win32k::wm
