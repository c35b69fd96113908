// The built-in "STATIC" class: its text, wrapped and aligned by SS_LEFT,
// SS_CENTER or SS_RIGHT, on the brush the parent answers WM_CTLCOLORSTATIC
// with, in the text colour and background mode the parent set on the DC.
#include "platform/win32k/control_common.h"
#include "platform/win32k/gdi.h"
#include "platform/win32k/user.h"

namespace tamrel::platform::win32k::wm {
namespace {

constexpr DWORD kStaticTypeMask = 0x1F;
constexpr COLORREF kTextDisabled = RGB(109, 109, 109);

UINT AlignmentOf(DWORD style) {
  switch (style & kStaticTypeMask) {
    case SS_CENTER:
      return DT_CENTER;
    case SS_RIGHT:
      return DT_RIGHT;
    default:
      return DT_LEFT;
  }
}

void Paint(HDC dc, const Window& w, const RECT& client) {
  HBRUSH background = ParentControlColors(w.hwnd, dc, WM_CTLCOLORSTATIC);
  FillRect(dc, &client, background);
  if ((w.style & WS_DISABLED) != 0) SetTextColor(dc, kTextDisabled);
  DrawControlText(dc, w.hwnd, w.text, client, AlignmentOf(w.style) | DT_WORDBREAK);
}

}  // namespace

LRESULT StaticProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (std::optional<LRESULT> handled = CommonControlMessage(hwnd, message, wparam, lparam)) return *handled;
  switch (message) {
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
