/*
 * Runs the GUI from loading the settings to releasing the last drawing object. The guiApp record
 * is created first, filled with settings, configuration, fonts and brushes, and published through
 * globalApp before a window exists; then the message loop holds the thread until it quits.
 * Shutdown goes in the opposite direction: update offers are cut off, the session is torn down and
 * awaited, the tasks are joined, and only then are the shared resources and the record given up.
 */
#include "cmd/tamrel-winclient/gui/gui_run.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "cmd/tamrel-winclient/account/crash_preference.h"
#include "cmd/tamrel-winclient/cli/process_setup.h"
#include "cmd/tamrel-winclient/clientcore/language.h"
#include "cmd/tamrel-winclient/clientcore/logging.h"
#include "cmd/tamrel-winclient/connect/lingering_tasks.h"
#include "cmd/tamrel-winclient/connect/process_values.h"
#include "cmd/tamrel-winclient/gui/gui_account_tasks.h"
#include "cmd/tamrel-winclient/gui/gui_account_window.h"
#include "cmd/tamrel-winclient/gui/gui_app.h"
#include "cmd/tamrel-winclient/gui/gui_connect.h"
#include "cmd/tamrel-winclient/gui/gui_layout.h"
#include "cmd/tamrel-winclient/gui/gui_main_window.h"
#include "cmd/tamrel-winclient/gui/gui_seed_config.h"
#include "cmd/tamrel-winclient/gui/gui_settings_window.h"
#include "cmd/tamrel-winclient/gui/gui_tasks.h"
#include "cmd/tamrel-winclient/gui/gui_tray.h"
#include "cmd/tamrel-winclient/gui/gui_tree.h"
#include "cmd/tamrel-winclient/gui/gui_update_offer.h"
#include "cmd/tamrel-winclient/gui/gui_win32.h"
#include "cmd/tamrel-winclient/gui/gui_win32_helpers.h"

namespace tamrel::winclient {

namespace {

constexpr platform::DWORD mainWindowStyle = platform::WS_OVERLAPPED | platform::WS_CAPTION | platform::WS_SYSMENU |
                                            platform::WS_MINIMIZEBOX | platform::WS_CLIPCHILDREN;
// Screen pixels, not scaled.
constexpr int mainWindowX = 100;
constexpr int mainWindowY = 60;

// When the path cannot be resolved the settings keep their defaults and startup goes on.
void loadSettings(guiApp& app) {
  auto path = settingsPath();
  if (!path) {
    logf("tamrel/winclient: 设置文件路径解析失败（用默认）: {}", path.error().Message());
    return;
  }
  app.settings = loadSettingsFile(*path);
}

// Awareness comes first, because Windows reports 96 DPI to a process that is not DPI-aware. The
// lower bound of 96 keeps the scale at 1 or more, even for an answer of 0; 144 DPI gives 1.5. Must
// run before anything that uses scaled sizes.
void takeDpiScale() {
  setProcessDPIAware();
  const platform::UINT dpi = std::max(win::GetDpiForSystem(), platform::USER_DEFAULT_SCREEN_DPI);
  dpiScale = static_cast<double>(dpi) / platform::USER_DEFAULT_SCREEN_DPI;
}

void makeFonts(guiApp& app) {
  app.fontStatus = createFont(26, platform::FW_EXTRABOLD);
  app.fontBody = createFont(15, platform::FW_SEMIBOLD);
  app.fontSmall = createFont(12, platform::FW_NORMAL);
  app.fontPill = createFont(13, platform::FW_SEMIBOLD);
  app.fontButton = createFont(18, platform::FW_EXTRABOLD);
}

// The scaled client area grown by caption and borders. Left and top usually turn negative, so the
// outer size is right minus left and bottom minus top, not right and bottom.
platform::RECT mainWindowRect() {
  platform::RECT rect{0, 0, scaled(guiClientW), scaled(guiClientH)};
  win::AdjustWindowRect(&rect, mainWindowStyle, platform::FALSE);
  return rect;
}

// The main window with its buttons in place and the icon registered; false
// after the box that says why there is none.
bool openMainWindow(guiApp& app) {
  const std::string title = mainWindowTitle();
  if (base::Error err = registerWindowClass(mainWindowClass, mainWndProc)) {
    messageBox(nullptr, title, "RegisterClass failed: " + err.Message());
    return false;
  }
  base::IgnoreError(registerWindowClass(settingsWindowClass, dlgWndProc),
                    "without its class the Settings window does not open; the main window still works");
  base::IgnoreError(registerWindowClass(pointsWindowClass, pointsWndProc),
                    "without its class the Points window does not open; the main window still works");
  base::IgnoreError(registerWindowClass(referralWindowClass, referralWndProc),
                    "without its class the Referral window does not open; the main window still works");
  base::IgnoreError(registerWindowClass(accountWindowClass, accountWndProc),
                    "without its class the Account window does not open; the main window still works");
  const platform::RECT frame = mainWindowRect();
  auto window = createWindow(0, mainWindowClass, title, mainWindowStyle, mainWindowX, mainWindowY,
                             frame.right - frame.left, frame.bottom - frame.top, nullptr, 0);
  if (!window) {
    messageBox(nullptr, title, "CreateWindow failed: " + window.error().Message());
    return false;
  }
  // Messages sent while the window is being created reach mainWndProc before this is set.
  app.hwnd = *window;
  createButtons(app, app.hwnd);
  layout(app, app.hwnd);
  app.trayIcon = buildTrayIcon();
  trayAdd(app, app.hwnd);
  return true;
}

void runWindows(guiApp& app, const guiLaunch& launch) {
  if (!openMainWindow(app)) return;
  // Started minimized, the window stays hidden and the tray icon stands for it; everything below
  // runs all the same.
  if (!launch.startMinimized) {
    win::ShowWindow(app.hwnd, platform::SW_SHOW);
    win::UpdateWindow(app.hwnd);
    forceForeground(app.hwnd);
  }
  win::SetTimer(app.hwnd, guiTimerID, guiTimerMS, nullptr);
  // Set before the check starts, so that no offer of this check finds the hook missing. It holds
  // app by reference and must be cleared before the record goes.
  setUpdateNoticeHook([&app](const updateOffer& offer) { setUpdateOffer(app, offer); });
  startUpdateCheck(app);
  refreshAccountAsync(app);
  messageLoop();

  // A connect attempt's update check may outlive the GUI: from here on its
  // offers reach nothing, and one being handed over has reached the record
  // before this returns.
  setUpdateNoticeHook(nullptr);
  win::KillTimer(app.hwnd, guiTimerID);
  if (app.trayIcon != nullptr) {
    win::DestroyIcon(app.trayIcon);
    app.trayIcon = nullptr;
  }
  teardownSession(app);
  std::optional<guiSignal> sessionDone;
  {
    // Only the copy is made under mu. Waiting with it held would block a session that still needs
    // mu in order to end.
    std::lock_guard lock(app.mu);
    sessionDone = app.sessionDone;
  }
  // Empty when there is no session to wait for.
  if (sessionDone) sessionDone->waitClosed();
}

}  // namespace

void runGUI(const guiLaunch& launch) {
  auto app = std::make_unique<guiApp>();
  loadSettings(*app);
  app->cfg = seedConfig(app->settings, launch);
  // A language given at launch wins over the saved one.
  if (!launch.langGiven) SetLanguageFromFlag(app->settings.Lang);
  // With crash reporting turned off the handler gets an empty URL. It needs the user ID, so the
  // configuration must be seeded by now.
  installClientCrashHandler(crashReportingEnabled(winStateDir()) ? launch.crashURL : std::string(),
                            app->cfg.UserID);
  // The window procedures find the record through this pointer, so it must be set before the first
  // window is created.
  globalApp.store(app.get());
  treeMarkCache();
  takeDpiScale();
  makeFonts(*app);
  rethemeBrushes(*app);

  // Returns early when the main window cannot be opened; the clean-up below runs in that case too.
  runWindows(*app, launch);

  // The record outlives every task that may still write into it.
  joinGuiTasks();
  // The process ends with the GUI; what a late dial or update check uses
  // goes with it.
  finishLingeringTasks();
  // Fonts and brushes go only after the windows and tasks are done with them, and the pointer is
  // cleared before app is destroyed at the end of the scope.
  releaseGDI(*app);
  globalApp.store(nullptr);
}

}  // namespace tamrel::winclient
