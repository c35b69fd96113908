// What the built-in controls share: the colours a parent answers the
// WM_CTLCOLOR* messages with, the font they draw with, and the messages every
// control handles alike (WM_SETFONT, WM_GETFONT, WM_ENABLE, the focus).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/win32k/window_state.h"

namespace tamrel::platform::win32k::wm {

// The colours DefWindowProcW sets on dc for a WM_CTLCOLOR* message, and the
// brush it answers with: window white for edits, the dialog face otherwise.
HBRUSH DefaultControlColors(HDC dc, UINT message);

// Asks the control's parent for its colours with message; the default ones
// when the parent gives no brush.
HBRUSH ParentControlColors(HWND control, HDC dc, UINT message);

// The control's font (WM_SETFONT), or the default GUI font.
HFONT ControlFont(HWND control);

// A copy of the control's state, or nothing when the window is gone.
std::optional<ControlState> ReadControl(HWND control);
std::optional<Window> DescribeControl(HWND control);

// Changes the control's state under the desktop lock; false when the window
// is gone.
bool UpdateControl(HWND control, const std::function<void(ControlState&)>& change);

// The paint cycle of a control: paint draws on the DC BeginPaint gave, with
// a copy of the window and its client rectangle; nothing when either is gone.
void PaintControl(HWND control, void (*paint)(HDC dc, const Window& w, const RECT& client));

// Fills rect with a solid colour.
void FillWithColor(HDC dc, const RECT& rect, COLORREF color);

// Draws text in the control's font.
void DrawControlText(HDC dc, HWND control, const std::u16string& text, RECT rect, UINT format);

// WM_SETTEXT as DefWindowProcW answers it, with the control redrawn.
LRESULT SetTextAndRedraw(HWND control, WPARAM wparam, LPARAM lparam);

// Handles the messages all controls treat alike; nothing for the others.
std::optional<LRESULT> CommonControlMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// Sends a notification code to the control's parent as WM_COMMAND.
void NotifyParent(HWND control, WORD code);

}  // namespace tamrel::platform::win32k::wm
