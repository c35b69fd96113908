// The few window-system calls of user32 that the desktop front end makes:
// the system parameters it reads (the client-area animation setting) and the
// message record that a native event filter receives. Here the settings are
// the simulated host's, kept per user in
// "<TAMREL_WINHOST_DIR>/users/<uid>/system_parameters.json"; without a
// simulated host every setting has its Windows default and cannot be changed.
#pragma once

#include <cstdint>

#include "platform/windef.h"
#include "platform/windows_types.h"

namespace tamrel::platform {

// One message as the message loop hands it to a native event filter.
struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};

// Sent to every top-level window after a system-wide setting changed.
inline constexpr UINT WM_SETTINGCHANGE = 0x001A;

// Animations and transient effects inside windows' client areas: the get
// form reads a BOOL through pvParam, the set form takes TRUE or FALSE as
// pvParam itself. On by default.
inline constexpr UINT SPI_GETCLIENTAREAANIMATION = 0x1042;
inline constexpr UINT SPI_SETCLIENTAREAANIMATION = 0x1043;

// fWinIni flags of a set form. The simulated host has one session per user,
// so a change is kept for the user whichever flags are given; no
// WM_SETTINGCHANGE is broadcast, as this layer owns no windows to send it to.
inline constexpr UINT SPIF_UPDATEINIFILE = 0x0001;
inline constexpr UINT SPIF_SENDCHANGE = 0x0002;

// Reads or sets the system parameter uiAction. FALSE with the last error
// ERROR_INVALID_PARAMETER for an action not listed above or a get form
// without a place to put the value; ERROR_INVALID_DATA when the user's
// settings record is damaged; ERROR_ACCESS_DENIED when it cannot be read or
// written; ERROR_PATH_NOT_FOUND for a set form without a simulated host.
BOOL SystemParametersInfoW(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni);

}  // namespace tamrel::platform
