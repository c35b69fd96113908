#include "cmd/tamrel-winclient/gui/gui_devices_window.h"

#include <array>
#include <mutex>
#include <string>

#include "cmd/tamrel-winclient/clientcore/logging.h"
#include "cmd/tamrel-winclient/gui/gui_account_tasks.h"
#include "cmd/tamrel-winclient/gui/gui_account_window.h"
#include "cmd/tamrel-winclient/gui/gui_dialog_controls.h"
#include "cmd/tamrel-winclient/gui/gui_win32.h"
#include "cmd/tamrel-winclient/gui/gui_win32_helpers.h"

namespace tamrel::winclient {

namespace {

constexpr dialogControlPlace summaryPlace{idDevSummary, 24, 18, 372, 24};
constexpr dialogControlPlace listPlace{idDevList, 24, 50, 372, 340};
constexpr dialogControlPlace errorPlace{idDevErr, 24, 396, 372, 32};
constexpr std::array<dialogControlPlace, 2> buttons{{
    {idDevRefresh, 24, 432, 178, 36},
    {idDevClose, 218, 432, 178, 36},
}};

void addLabel(guiApp& app, HWND window, const dialogControlPlace& place, std::string_view label) {
  addDialogControl(app, window, "STATIC", label, dialogStaticStyle, place, app.fontBody, "设备标签");
}

void createControls(guiApp& app, HWND window) {
  addLabel(app, window, summaryPlace, "");
  addLabel(app, window, listPlace, inDisplayLanguage("Loading…", "載入中…"));
  addDialogErrorLine(app, window, errorPlace, app.hwndDevErr);
  for (const dialogControlPlace& place : buttons) {
    addDialogControl(app, window, "BUTTON", "", dialogButtonStyle, place, nullptr, "设备按钮");
  }
}

}  // namespace

void openDevices(guiApp& app) {
  if (app.hwndDevices != nullptr) {
    win::SetFocus(app.hwndDevices);
    return;
  }
  const int width = scaled(devicesWindowW);
  const int height = scaled(devicesWindowH);
  auto window =
      createDialogWindow(accountWindowClass, inDisplayLanguage("Devices", "設備管理"), width, height, app.hwndAcct);
  if (!window) {
    logf("tamrel/winclient: 设备对话框失败: {}", window.error().Message());
    return;
  }
  app.hwndDevices = *window;
  createControls(app, app.hwndDevices);
  win::ShowWindow(app.hwndDevices, platform::SW_SHOW);
  win::UpdateWindow(app.hwndDevices);
  devRefresh(app);
}

void closeDevices(guiApp& app) {
  destroyDialogWindow(app, app.hwndDevices, app.hwndDevErr);
  if (app.hwndAcct != nullptr) win::SetFocus(app.hwndAcct);
}

void refreshDevDialog(guiApp& app) {
  const HWND window = app.hwndDevices;
  if (window == nullptr) return;
  std::string summary, body, error;
  {
    std::lock_guard lock(app.mu);
    summary = app.devSummary;
    body = app.devBody;
    error = app.devErrMsg;
  }
  setControlText(app, window, idDevSummary, summary);
  setControlText(app, window, idDevList, body);
  setControlText(app, window, idDevErr, error);
}

}  // namespace tamrel::winclient
