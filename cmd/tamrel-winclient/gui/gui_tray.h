// The notification-area icon: its image drawn from the tree mark, its
// registration with the shell, its balloon and its menu (show, connect or
// disconnect, exit), and hiding the main window to it.
#pragma once

#include "cmd/tamrel-winclient/gui/gui_app.h"
#include "platform/shellapi.h"
#include "platform/windef.h"

namespace tamrel::winclient {

inline constexpr platform::UINT trayIconID = 1;
inline constexpr platform::COLORREF trayIconBg = 0x1C2018;
inline constexpr platform::COLORREF trayIconInk = 0x84C46E;
// The icon's edge in pixels; never DPI-scaled.
inline constexpr int trayIconSize = 32;

inline constexpr platform::UINT idTrayShow = 301;
inline constexpr platform::UINT idTrayToggle = 302;
inline constexpr platform::UINT idTrayExit = 303;

// The tree mark in trayIconInk on a trayIconBg square; null when any of its
// GDI objects cannot be made.
platform::HICON buildTrayIcon();

// The record of app's icon on window with the given NIF_ flags, the
// callback message, the image and the tip "Tamrel".
platform::NOTIFYICONDATAW trayIconData(const guiApp& app, platform::HWND window, platform::UINT flags);
// Registers the icon; a failure is logged and the GUI goes on without one.
void trayAdd(const guiApp& app, platform::HWND window);
void trayRemove(const guiApp& app, platform::HWND window);
// The one-time notice that closing the window left the GUI running.
void trayBalloon(const guiApp& app, platform::HWND window);

}  // namespace tamrel::winclient
