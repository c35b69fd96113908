// The single-window GUI's one application record: the window handles and
// the control map, the connect phase and the run's signals, the settings and
// the connect configuration, the state of the secondary windows, the update
// offer, the fonts and the brushes. One record per process, reached by the
// window procedures through globalApp.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "bridge/session.h"
#include "cmd/tamrel-winclient/clientcore/classified_error.h"
#include "cmd/tamrel-winclient/clientcore/config.h"
#include "cmd/tamrel-winclient/connect/run_channels.h"
#include "cmd/tamrel-winclient/gui/gui_fsm.h"
#include "cmd/tamrel-winclient/gui/gui_points_window.h"
#include "cmd/tamrel-winclient/gui/gui_referral_window.h"
#include "cmd/tamrel-winclient/gui/gui_settings_file.h"
#include "cmd/tamrel-winclient/gui/gui_signal.h"
#include "cmd/tamrel-winclient/gui/gui_texts.h"
#include "cmd/tamrel-winclient/session/run_state.h"
#include "cmd/tamrel-winclient/updates/update_offer.h"
#include "cmd/tamrel-winclient/winnet/session_info.h"
#include "platform/windef.h"

namespace tamrel::winclient {

// Main-window control ids.
inline constexpr int idBtnTheme = 101;
inline constexpr int idBtnLang = 102;
inline constexpr int idBtnSettings = 103;
inline constexpr int idBtnConnect = 104;
inline constexpr int idBtnAccount = 105;
inline constexpr int idBtnUpdate = 106;
inline constexpr int idBtnUpdateLater = 107;

// The traffic timer of the main window.
inline constexpr platform::UINT_PTR guiTimerID = 1;
inline constexpr platform::UINT guiTimerMS = 1000;

// The main window's fixed client size at 96 DPI.
inline constexpr int guiClientW = 420;
inline constexpr int guiClientH = 680;

// A control of some window of the GUI: (window, control id).
using guiControlKey = std::pair<platform::HWND, int>;

struct guiApp {
  platform::HWND hwnd = nullptr;
  platform::HWND hwndDlg = nullptr;
  // Every control of every window, entered when created; a window's controls
  // are looked up among its own entries only.
  std::map<guiControlKey, platform::HWND> ctrls;
  std::mutex mu;
  guiFSM fsm;  // mu
  Config cfg;
  guiSettings settings;  // GUI thread only
  sessionInfo info;      // mu
  // The running session's bridge while its sink waits, else null; mu.
  bridge::Bridge* bridge = nullptr;

  platform::HWND hwndAcct = nullptr;
  platform::HWND hwndAcctErr = nullptr;
  accountView acct;         // mu
  bool acctBusy = false;    // mu
  std::string acctErrMsg;   // mu

  // The Points and Referral windows' states (pointsDialogState,
  // referralDialogState) join these handles with those windows.
  platform::HWND hwndPts = nullptr;
  platform::HWND hwndPtsErr = nullptr;
  pointsDialogState pts;  // mu
  platform::HWND hwndRef = nullptr;
  platform::HWND hwndRefErr = nullptr;
  referralDialogState ref;  // mu

  platform::HWND hwndDevices = nullptr;
  platform::HWND hwndDevErr = nullptr;
  std::string devSummary;  // mu
  std::string devBody;     // mu
  std::string devErrMsg;   // mu

  updateOffer offer;        // mu
  bool updateBusy = false;  // mu
  // A failed update's message, waiting for its box on the GUI thread (a box
  // shown from a task's thread would belong to no message loop); mu.
  std::optional<classifiedError> updateFailure;
  // Closed to cancel the running connect run; none while no run exists; mu.
  std::optional<guiSignal> cancel;
  // Closed when the last connect run has ended; none before the first; mu.
  std::optional<guiSignal> sessionDone;
  bool closing = false;  // mu

  platform::HICON trayIcon = nullptr;
  bool trayBalloonShown = false;

  bool suspendMarked = false;         // mu
  bool suspendPrevConnected = false;  // mu
  networkIdentity suspendIdent;       // mu
  base::Error suspendIdentErr;        // mu
  // Told to the running sink when the network changed during a suspend.
  winSignalChannel resumeKick;

  platform::HFONT fontStatus = nullptr;
  platform::HFONT fontBody = nullptr;
  platform::HFONT fontSmall = nullptr;
  platform::HFONT fontPill = nullptr;
  platform::HFONT fontButton = nullptr;
  platform::HBRUSH brushBg = nullptr;
  platform::HBRUSH brushSurface = nullptr;

  platform::HWND hwndErrStatic = nullptr;
  std::string dlgErr;

  // The control id's window among owner's controls, or null.
  platform::HWND control(platform::HWND owner, int id) const;

  // Writes settings to the settings file; failures are logged, the values
  // in memory stay.
  void persistSettings();
  // The theme button: the next theme of the cycle, saved and painted.
  void cycleTheme();
  // The language button: English and Traditional Chinese swap; the title
  // follows at once, the labels at the next paint.
  void toggleLanguage();
  // What an application message from a background task makes the main
  // window do: destroy it once an exit waits only for an ended run,
  // otherwise bring the buttons up to date and repaint.
  void refresh();

  // The notification-area icon's callback (its second parameter).
  void onTrayEvent(platform::LPARAM mouseMessage);
  void showMainWindow();
  void showTrayMenu();
  // The close box: hide, and say once that the GUI keeps running.
  void hideToTray(platform::HWND window);
  // The tray menu's Exit: cancel the run, and destroy the window once the
  // run has restored the network.
  void requestExit();
};

// The record of the running GUI; null outside runGUI. Read by the
// window procedures, which have no other way to reach it.
extern std::atomic<guiApp*> globalApp;

// Replaces brushBg and brushSurface with brushes of the current theme.
void rethemeBrushes(guiApp& app);
// Deletes the five fonts and the two brushes that were made.
void releaseGDI(guiApp& app);

}  // namespace tamrel::winclient
