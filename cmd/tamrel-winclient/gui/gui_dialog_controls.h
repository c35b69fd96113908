// What the secondary windows (Settings, Account, Devices, Points, Referral)
// share: their frame, their controls made from a table of 96-DPI places and
// found again by id among their own window's controls, the colours of their
// background, static texts and edit boxes, their teardown, and the way the
// input goes back when a window owned by the main window closes. GUI thread
// only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cmd/tamrel-winclient/gui/gui_app.h"
#include "platform/windef.h"
#include "platform/winuser.h"

namespace tamrel::winclient {

// A control's id and its place at 96 DPI.
struct dialogControlPlace {
  int id;
  int x, y, width, height;
};

inline constexpr platform::DWORD dialogWindowStyle =
    platform::WS_POPUP | platform::WS_VISIBLE | platform::WS_CAPTION | platform::WS_SYSMENU;
inline constexpr platform::DWORD dialogStaticStyle = platform::WS_CHILD | platform::WS_VISIBLE;
inline constexpr platform::DWORD dialogButtonStyle =
    platform::WS_CHILD | platform::WS_VISIBLE | platform::WS_TABSTOP | platform::BS_OWNERDRAW;
inline constexpr platform::DWORD dialogEditStyle = platform::WS_CHILD | platform::WS_VISIBLE | platform::WS_BORDER |
                                                   platform::WS_TABSTOP | platform::ES_AUTOHSCROLL;

// The control at its scaled place in window, with font when one is given,
// entered among window's controls; the system's error when it cannot be
// made.
base::Result<platform::HWND> createDialogControl(guiApp& app, platform::HWND window, const char* className,
                                                 std::string_view text, platform::DWORD style,
                                                 const dialogControlPlace& place, platform::HFONT font);
// createDialogControl for a window that goes on without the control: a
// failure is logged as "tamrel/winclient: <what> <id> 失败: <error>".
void addDialogControl(guiApp& app, platform::HWND window, const char* className, std::string_view text,
                      platform::DWORD style, const dialogControlPlace& place, platform::HFONT font,
                      std::string_view what);
// The window's error line in the small font, remembered in line; without
// it the window goes on silently and line stays as it was.
void addDialogErrorLine(guiApp& app, platform::HWND window, const dialogControlPlace& place, platform::HWND& line);

// A secondary window of the size given (scaled), owned by owner and centred
// on the screen; the system's error when it cannot be made.
base::Result<platform::HWND> createDialogWindow(const char* className, std::string_view title, int width, int height,
                                                platform::HWND owner);
// What sets apart the member's windows that open over the main window
// (Points, Referral): their class, title and scaled size, and the controls
// they are made with.
struct memberDialogShape {
  const char* className;
  std::string title;
  int width, height;
  void (*createControls)(guiApp& app, platform::HWND window);
};
// Gives window the focus when it is open. Otherwise makes it, owned by the
// main window, clears errorLine for the one its controls make, disables the
// main and the Account windows under it and shows it; a window that cannot
// be made is told in a box over the main window. Whether window was made
// now, for the caller to load it.
bool openMemberDialog(guiApp& app, platform::HWND& window, platform::HWND& errorLine, const memberDialogShape& shape);
// Destroys window and forgets its controls. window and errorLine are
// cleared first: the destruction sends the window its last messages.
// Nothing when window is already closed.
void destroyDialogWindow(guiApp& app, platform::HWND& window, platform::HWND& errorLine);

// The control id of window: its text (repainted when it changed), its
// enabled state, whether it shows. Nothing for a control that does not
// exist.
void setControlText(const guiApp& app, platform::HWND window, int id, std::string_view text);
void enableControl(const guiApp& app, platform::HWND window, int id, bool enabled);
void showControl(const guiApp& app, platform::HWND window, int id, bool shown);

// WM_ERASEBKGND: the client area in the theme's canvas colour.
void eraseDialogBackground(const guiApp& app, platform::HWND window, platform::HDC dc);
// WM_CTLCOLORSTATIC: transparent text in Danger on the error line, else in
// InkSecondary, over the background brush.
platform::LRESULT dialogStaticColours(const guiApp& app, platform::HDC dc, bool errorLine);
// WM_CTLCOLOREDIT: InkPrimary on BgSurface, over the surface brush.
platform::LRESULT dialogEditColours(const guiApp& app, platform::HDC dc);

// What a secondary window answers alike: its background, its owner-drawn
// buttons, its edit boxes' and static texts' colours (errorLine in Danger).
// Nothing for any other message, which the window handles itself.
std::optional<platform::LRESULT> dialogCommonMessage(guiApp& app, platform::HWND window, platform::UINT message,
                                                     platform::WPARAM first, platform::LPARAM second,
                                                     platform::HWND errorLine);

// After a window owned by the main window closed: the Account window gets
// the input back when it is open (the main window stays disabled under
// it), else the main window.
void returnInputAfterDialog(const guiApp& app);

}  // namespace tamrel::winclient
