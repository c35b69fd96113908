// The modal Settings window "TamrelWinclientSettings": the "Start with
// Windows" choice (the Run value), the account deletion behind two
// confirmations, the legal links, the crash-reporting switch and the build
// number. Everything here runs on the GUI thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cmd/tamrel-winclient/cli/autostart.h"
#include "cmd/tamrel-winclient/gui/gui_app.h"
#include "platform/windef.h"

namespace tamrel::winclient {

inline constexpr const char* settingsWindowClass = "TamrelWinclientSettings";

inline constexpr int idDlgErr = 207;
inline constexpr int idDlgSave = 208;
inline constexpr int idDlgCancel = 209;
inline constexpr int idDlgVersion = 210;
inline constexpr int idDlgAutostart = 211;
inline constexpr int idDlgDeleteAccount = 212;
inline constexpr int idDlgLegalPrivacy = 213;
inline constexpr int idDlgLegalTerms = 214;
inline constexpr int idDlgLegalRefund = 215;
inline constexpr int idDlgCrashToggle = 216;

// The window's size at 96 DPI.
inline constexpr int settingsWindowW = 380;
inline constexpr int settingsWindowH = 330;

// Opens the window owned by the main window and disables the main window;
// an open window only gets the focus.
void openSettings(guiApp& app);
// Destroys the window, if open, and gives the main window back its input.
void closeSettings(guiApp& app);

// Where Save writes the Run value and which program it names: the registry
// and the running executable, or a test's stand-ins. An executable path of
// none fails the Save as a failed write does.
struct autostartTarget {
  autostartStore& store;
  std::function<std::optional<std::string>()> executablePath;
};
// The registry's Run key and the running executable.
autostartTarget systemAutostartTarget();

// Save: writes or deletes the Run value as the box says, every time; on
// success records the choice, saves the settings and closes, else shows the
// error line and stays open.
void dlgSave(guiApp& app);
void dlgSave(guiApp& app, const autostartTarget& target);

// Delete Account, after two Yes answers.
void dlgDeleteAccount(guiApp& app);
// Turns the crash-reporting preference around.
void dlgCrashToggle(guiApp& app);
// Hands url to the browser; a box when the browser cannot be started.
void openLegalInBrowser(std::string_view url);

platform::LRESULT dlgWndProc(platform::HWND window, platform::UINT message, platform::WPARAM first,
                             platform::LPARAM second);

}  // namespace tamrel::winclient
