// The simulated notification area: the icons programs register, the
// balloons they show, and the user's clicks on an icon.
#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/kernel32.h"
#include "platform/win32k/script_control.h"
#include "platform/win32k/script_reset.h"
#include "platform/win32k/script_text.h"
#include "platform/win32k/shell.h"
#include "platform/win32k/user.h"

namespace tamrel::platform::win32k {

namespace {

struct Tray {
  std::mutex mu;
  std::vector<TrayIcon> icons;  // in the order they were added
  std::vector<Balloon> balloons;
};

Tray& TheTray() {
  static Tray* tray = new Tray;  // used until the process ends
  return *tray;
}

// Called with the tray's lock held.
std::vector<TrayIcon>::iterator Find(Tray& tray, HWND hwnd, UINT id) {
  return std::ranges::find_if(tray.icons, [&](const TrayIcon& icon) { return icon.hwnd == hwnd && icon.id == id; });
}

// Called with the tray's lock held: the fields data's flags name.
void Apply(Tray& tray, TrayIcon& icon, const NOTIFYICONDATAW& data) {
  if (data.uFlags & NIF_MESSAGE) icon.callbackMessage = data.uCallbackMessage;
  if (data.uFlags & NIF_ICON) icon.icon = data.hIcon;
  if (data.uFlags & NIF_TIP) icon.tip = RecordedText(data.szTip, std::size(data.szTip));
  // An empty text takes a balloon down rather than showing one.
  if ((data.uFlags & NIF_INFO) && data.szInfo[0] != 0) {
    tray.balloons.push_back(Balloon{.hwnd = icon.hwnd,
                                    .id = icon.id,
                                    .title = RecordedText(data.szInfoTitle, std::size(data.szInfoTitle)),
                                    .text = RecordedText(data.szInfo, std::size(data.szInfo)),
                                    .infoFlags = data.dwInfoFlags});
  }
}

}  // namespace

BOOL Shell_NotifyIconW(DWORD message, NOTIFYICONDATAW* data) {
  if (data == nullptr || data->cbSize != sizeof(NOTIFYICONDATAW)) return FALSE;
  if (message == NIM_ADD && !IsWindow(data->hWnd)) return FALSE;
  Tray& tray = TheTray();
  std::lock_guard lock(tray.mu);
  auto it = Find(tray, data->hWnd, data->uID);
  switch (message) {
    case NIM_ADD: {
      if (it != tray.icons.end()) return FALSE;
      TrayIcon& added = tray.icons.emplace_back();
      added.hwnd = data->hWnd;
      added.id = data->uID;
      Apply(tray, added, *data);
      return TRUE;
    }
    case NIM_MODIFY:
      if (it == tray.icons.end()) return FALSE;
      Apply(tray, *it, *data);
      return TRUE;
    case NIM_DELETE:
      if (it == tray.icons.end()) return FALSE;
      tray.icons.erase(it);
      return TRUE;
    default: return FALSE;
  }
}

std::vector<TrayIcon> TrayIcons() {
  Tray& tray = TheTray();
  std::lock_guard lock(tray.mu);
  return tray.icons;
}

std::vector<Balloon> BalloonsShown() {
  Tray& tray = TheTray();
  std::lock_guard lock(tray.mu);
  return tray.balloons;
}

bool ClickTrayIcon(HWND hwnd, UINT id, UINT mouseMessage) {
  UINT callbackMessage = 0;
  {
    Tray& tray = TheTray();
    std::lock_guard lock(tray.mu);
    auto it = Find(tray, hwnd, id);
    if (it == tray.icons.end()) return false;
    callbackMessage = it->callbackMessage;
  }
  // An icon added without NIF_MESSAGE tells its window nothing.
  if (callbackMessage == 0) return false;
  return PostMessageW(hwnd, callbackMessage, id, static_cast<LPARAM>(mouseMessage)) != FALSE;
}

void ResetNotifyIcons() {
  Tray& tray = TheTray();
  std::lock_guard lock(tray.mu);
  tray.icons.clear();
  tray.balloons.clear();
}

}  // namespace tamrel::platform::win32k
