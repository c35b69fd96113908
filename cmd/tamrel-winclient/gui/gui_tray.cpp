#include "cmd/tamrel-winclient/gui/gui_tray.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cmd/tamrel-winclient/clientcore/logging.h"
#include "cmd/tamrel-winclient/gui/gui_app_messages.h"
#include "cmd/tamrel-winclient/gui/gui_connect.h"
#include "cmd/tamrel-winclient/gui/gui_paint.h"
#include "cmd/tamrel-winclient/gui/gui_tree.h"
#include "cmd/tamrel-winclient/gui/gui_win32.h"
#include "cmd/tamrel-winclient/gui/gui_win32_helpers.h"

namespace tamrel::winclient {

namespace {

using platform::HWND;

constexpr std::string_view trayTitle = "Tamrel";
constexpr double trayMinLeafRadius = 0.8;
constexpr UINT trayMenuFlags = platform::TPM_RIGHTBUTTON | platform::TPM_NONOTIFY | platform::TPM_RETURNCMD;

// Copies text into a fixed field, cut to fit with room for the zero.
template <std::size_t N>
void copyField(platform::WCHAR (&field)[N], std::string_view text) {
  const std::u16string wide = utf16Ptr(text);
  const std::size_t count = std::min(wide.size(), N - 1);
  wide.copy(field, count);
  field[count] = 0;
}

platform::HBITMAP drawTrayBitmap() {
  HDC memory = win::CreateCompatibleDC(nullptr);
  if (memory == nullptr) return nullptr;
  HDC screen = win::GetDC(nullptr);
  platform::HBITMAP bitmap = win::CreateCompatibleBitmap(screen, trayIconSize, trayIconSize);
  win::ReleaseDC(nullptr, screen);
  if (bitmap != nullptr) {
    platform::HGDIOBJ previous = win::SelectObject(memory, bitmap);
    fillRectSolid(memory, {0, 0, trayIconSize, trayIconSize}, trayIconBg);
    const treePlacement placement{.scale = trayIconSize / (treeViewport.Y1 - treeViewport.Y0),
                                  .centreX = trayIconSize / 2.0,
                                  .centreY = trayIconSize / 2.0,
                                  .minLeafRadius = trayMinLeafRadius};
    drawTreeMark(memory, placement, trayIconInk);
    win::SelectObject(memory, previous);
  }
  deleteDC(memory);
  return bitmap;
}

}  // namespace

platform::HICON buildTrayIcon() {
  platform::HBITMAP colour = drawTrayBitmap();
  if (colour == nullptr) return nullptr;
  // One bit per pixel, every bit 0: the whole square is opaque.
  const std::array<std::uint8_t, trayIconSize * trayIconSize / 8> opaque{};
  platform::HBITMAP mask = createBitmap(trayIconSize, trayIconSize, 1, 1, opaque.data());
  if (mask == nullptr) {
    deleteObject(colour);
    return nullptr;
  }
  platform::ICONINFO info{.fIcon = platform::TRUE, .xHotspot = 0, .yHotspot = 0, .hbmMask = mask, .hbmColor = colour};
  platform::HICON icon = win::CreateIconIndirect(&info);
  deleteObject(mask);
  deleteObject(colour);
  return icon;
}

platform::NOTIFYICONDATAW trayIconData(const guiApp& app, HWND window, UINT flags) {
  platform::NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window;
  data.uID = trayIconID;
  data.uFlags = flags;
  data.uCallbackMessage = wmAppTray;
  data.hIcon = app.trayIcon;
  copyField(data.szTip, trayTitle);
  return data;
}

void trayAdd(const guiApp& app, HWND window) {
  platform::NOTIFYICONDATAW data =
      trayIconData(app, window, platform::NIF_MESSAGE | platform::NIF_ICON | platform::NIF_TIP);
  if (!win::Shell_NotifyIconW(platform::NIM_ADD, &data)) {
    logf("tamrel/winclient: 托盘图标登记失败（窗体照常可用）");
  }
}

void trayRemove(const guiApp& app, HWND window) {
  platform::NOTIFYICONDATAW data = trayIconData(app, window, 0);
  win::Shell_NotifyIconW(platform::NIM_DELETE, &data);
}

void trayBalloon(const guiApp& app, HWND window) {
  platform::NOTIFYICONDATAW data = trayIconData(app, window, platform::NIF_INFO);
  copyField(data.szInfo, inDisplayLanguage("Tamrel keeps running in the tray. Use the tray menu to exit.",
                                           "Tamrel 仍在系統匣中運行。可從系統匣選單結束。"));
  copyField(data.szInfoTitle, trayTitle);
  data.dwInfoFlags = platform::NIIF_INFO;
  win::Shell_NotifyIconW(platform::NIM_MODIFY, &data);
}

void guiApp::onTrayEvent(LPARAM mouseMessage) {
  switch (platform::LOWORD(static_cast<std::uintptr_t>(mouseMessage))) {
    case platform::WM_LBUTTONUP:
    case platform::WM_LBUTTONDBLCLK:
      showMainWindow();
      break;
    case platform::WM_RBUTTONUP:
      showTrayMenu();
      break;
    default:
      break;
  }
}

void guiApp::showMainWindow() {
  if (!win::IsWindow(hwnd)) return;
  win::ShowWindow(hwnd, platform::SW_RESTORE);
  forceForeground(hwnd);
}

void guiApp::showTrayMenu() {
  if (!win::IsWindow(hwnd)) return;
  HMENU menu = win::CreatePopupMenu();
  if (menu == nullptr) return;
  bool connected;
  {
    std::lock_guard lock(mu);
    connected = fsm.phase == guiPhaseConnected;
  }
  appendMenuString(menu, idTrayShow, inDisplayLanguage("Show main window", "顯示主視窗"));
  appendMenuString(menu, idTrayToggle,
                   connected ? inDisplayLanguage("Disconnect", "斷開") : inDisplayLanguage("Connect", "連線"));
  win::AppendMenuW(menu, platform::MF_SEPARATOR, 0, nullptr);
  appendMenuString(menu, idTrayExit, inDisplayLanguage("Exit", "結束"));

  platform::POINT cursor{};
  win::GetCursorPos(&cursor);
  win::SetForegroundWindow(hwnd);
  const auto chosen =
      static_cast<UINT>(win::TrackPopupMenu(menu, trayMenuFlags, cursor.x, cursor.y, 0, hwnd, nullptr));
  // Without this the next menu would not close when the user clicks away.
  win::PostMessageW(hwnd, platform::WM_NULL, 0, 0);
  destroyMenu(menu);

  switch (chosen) {
    case idTrayShow:
      showMainWindow();
      break;
    case idTrayToggle:
      onConnectClicked(*this);
      break;
    case idTrayExit:
      requestExit();
      break;
    default:
      break;
  }
}

void guiApp::hideToTray(HWND window) {
  win::ShowWindow(window, platform::SW_HIDE);
  if (trayBalloonShown) return;
  trayBalloonShown = true;
  trayBalloon(*this, window);
}

}  // namespace tamrel::winclient
