#include "cmd/tamrel-winclient/gui/gui_main_window.h"

#include <cstdint>
#include <mutex>

#include "cmd/tamrel-winclient/build_id.h"
#include "cmd/tamrel-winclient/gui/gui_account_window.h"
#include "cmd/tamrel-winclient/gui/gui_app_messages.h"
#include "cmd/tamrel-winclient/gui/gui_button_painter.h"
#include "cmd/tamrel-winclient/gui/gui_commands.h"
#include "cmd/tamrel-winclient/gui/gui_connect.h"
#include "cmd/tamrel-winclient/gui/gui_devices_window.h"
#include "cmd/tamrel-winclient/gui/gui_exit.h"
#include "cmd/tamrel-winclient/gui/gui_layout.h"
#include "cmd/tamrel-winclient/gui/gui_paint.h"
#include "cmd/tamrel-winclient/gui/gui_power.h"
#include "cmd/tamrel-winclient/gui/gui_settings_window.h"
#include "cmd/tamrel-winclient/gui/gui_theme.h"
#include "cmd/tamrel-winclient/gui/gui_tray.h"
#include "cmd/tamrel-winclient/gui/gui_update_offer.h"
#include "cmd/tamrel-winclient/gui/gui_win32.h"

namespace tamrel::winclient {

namespace {

using platform::HWND;
using platform::LPARAM;
using platform::LRESULT;
using platform::UINT;
using platform::WPARAM;

LRESULT colourEdit(const guiApp& app, platform::HDC dc) {
  const guiTheme& theme = themeFor(app.settings.Theme);
  win::SetBkColor(dc, theme.BgSurface);
  win::SetTextColor(dc, theme.InkPrimary);
  return reinterpret_cast<LRESULT>(app.brushSurface);
}

LRESULT colourStatic(const guiApp& app, platform::HDC dc) {
  win::SetBkMode(dc, platform::TRANSPARENT);
  win::SetTextColor(dc, themeFor(app.settings.Theme).InkSecondary);
  return reinterpret_cast<LRESULT>(app.brushBg);
}

LRESULT onSetCursor(HWND window, UINT message, WPARAM first, LPARAM second) {
  if (static_cast<LRESULT>(platform::LOWORD(static_cast<std::uintptr_t>(second))) == platform::HTCLIENT &&
      cursorOnAddressBar(window)) {
    win::SetCursor(win::LoadCursorW(nullptr, platform::IDC_HAND));
    return platform::TRUE;
  }
  return win::DefWindowProcW(window, message, first, second);
}

void paintWindow(guiApp& app, HWND window) {
  platform::PAINTSTRUCT ps{};
  platform::HDC dc = win::BeginPaint(window, &ps);
  paint(app, window, dc);
  win::EndPaint(window, &ps);
}

void showIfElseHide(HWND control, bool show) { win::ShowWindow(control, show ? platform::SW_SHOW : platform::SW_HIDE); }

}  // namespace

std::string mainWindowTitle() { return displayText("Tamrel", "塔默") + " " + buildID; }

LRESULT mainWndProc(HWND window, UINT message, WPARAM first, LPARAM second) {
  guiApp* app = globalApp.load();
  if (app == nullptr) return win::DefWindowProcW(window, message, first, second);
  switch (message) {
    case platform::WM_DESTROY:
      trayRemove(*app, window);
      win::PostQuitMessage(0);
      return 0;
    case platform::WM_PAINT:
      paintWindow(*app, window);
      return 0;
    case platform::WM_CLOSE:
      app->hideToTray(window);
      return 0;
    case platform::WM_SETCURSOR:
      return onSetCursor(window, message, first, second);
    case platform::WM_LBUTTONDOWN: {
      const auto point = static_cast<std::uintptr_t>(second);
      if (hitAddressBar(static_cast<std::int16_t>(platform::LOWORD(point)),
                        static_cast<std::int16_t>(platform::HIWORD(point)))) {
        openSettings(*app);
      }
      return 0;
    }
    case platform::WM_ERASEBKGND:
      return platform::TRUE;
    case platform::WM_DRAWITEM:
      drawButton(*app, *reinterpret_cast<const platform::DRAWITEMSTRUCT*>(second));
      return platform::TRUE;
    case platform::WM_COMMAND:
      onCommand(*app, window, first);
      return 0;
    case platform::WM_TIMER:
      if (first == guiTimerID) sampleTraffic(*app);
      return 0;
    case platform::WM_CTLCOLOREDIT:
      return colourEdit(*app, reinterpret_cast<platform::HDC>(first));
    case platform::WM_CTLCOLORSTATIC:
      return colourStatic(*app, reinterpret_cast<platform::HDC>(first));
    case platform::WM_POWERBROADCAST:
      onPowerBroadcast(*app, first);
      return platform::TRUE;
    case wmAppUpdate:
      // A failed update's box belongs to this thread, before the buttons come back.
      showUpdateFailure(*app);
      app->refresh();
      return 0;
    case wmAppSession:
    case wmAppAccount:
    case wmAppPoints:
    case wmAppReferral:
      app->refresh();
      return 0;
    case wmAppAccountClose:
      closeAccount(*app);
      return 0;
    case wmAppTray:
      app->onTrayEvent(second);
      return 0;
    case wmAppExit:
      win::DestroyWindow(window);
      return 0;
    default:
      return win::DefWindowProcW(window, message, first, second);
  }
}

void syncControls(guiApp& app, HWND window) {
  guiPhase phase;
  bool offerAvailable;
  bool updateBusy;
  bool acctBusy;
  {
    std::lock_guard lock(app.mu);
    phase = app.fsm.phase;
    offerAvailable = app.offer.Available;
    updateBusy = app.updateBusy;
    acctBusy = app.acctBusy;
  }
  if (HWND connect = app.control(window, idBtnConnect)) {
    win::EnableWindow(connect, phase != guiPhaseConnecting);
  }
  for (int id : {idBtnUpdate, idBtnUpdateLater}) {
    if (HWND button = app.control(window, id)) {
      showIfElseHide(button, offerAvailable);
      win::EnableWindow(button, !updateBusy);
    }
  }
  if (HWND account = app.control(window, idBtnAccount)) win::EnableWindow(account, !acctBusy);
}

void guiApp::refresh() {
  if (exitReady(*this)) {
    win::DestroyWindow(hwnd);
    return;
  }
  syncControls(*this, hwnd);
  refreshAccountDialog(*this);
  refreshDevDialog(*this);
  refreshPointsDialog(*this);
  refreshReferralDialog(*this);
  win::InvalidateRect(hwnd, nullptr, platform::TRUE);
}

}  // namespace tamrel::winclient
