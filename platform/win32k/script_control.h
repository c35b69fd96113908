// The test side of what the user answers and sees outside windows: message
// boxes and popup menus answered from a script, the simulated notification
// area, the clipboard. Tests link the window system's library, which the
// stand-in user32.dll and shell32.dll share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/windef.h"

namespace tamrel::platform::win32k {

struct ShownMessageBox {
  HWND owner = nullptr;
  std::string caption;  // UTF-8
  std::string text;     // UTF-8
  UINT type = 0;
  int answer = 0;
  // The queued answer when the box's buttons cannot give it (IDYES for
  // MB_OK): a mistake of the test; the box then answered as its close box.
  std::optional<int> unusableAnswer;
};

struct ShownMenu {
  HWND owner = nullptr;
  POINT at{};
  UINT flags = 0;
  struct Item {
    UINT_PTR id = 0;
    std::string text;  // UTF-8; empty for a separator
    UINT flags = 0;
  };
  std::vector<Item> items;
  UINT_PTR chosen = 0;  // 0 when dismissed
  // The queued id when it named no enabled string item of the menu, which
  // was then dismissed.
  std::optional<UINT_PTR> refusedChoice;
};

struct TrayIcon {
  HWND hwnd = nullptr;
  UINT id = 0;
  UINT callbackMessage = 0;
  HICON icon = nullptr;
  std::string tip;  // UTF-8
};

struct Balloon {
  HWND hwnd = nullptr;
  UINT id = 0;
  std::string title;  // UTF-8
  std::string text;   // UTF-8
  DWORD infoFlags = 0;
};

// Forgets the script, the records, the icons and the clipboard.
void ResetScript();

// The answer of the next message box (IDOK, IDYES, IDNO, ...). Without one a
// box is answered as its close box would: IDOK for MB_OK, IDNO for MB_YESNO,
// IDCANCEL otherwise. Answers are queued in order; a box that is refused (a
// dead owner) takes none.
void QueueMessageBoxAnswer(int answer);
std::vector<ShownMessageBox> MessageBoxesShown();

// The id the next popup menu chooses; 0 dismisses it. Without one a menu is
// dismissed, and so is one whose queued id names no enabled string item.
void QueueMenuChoice(UINT_PTR id);
std::vector<ShownMenu> MenusShown();

std::vector<TrayIcon> TrayIcons();
std::vector<Balloon> BalloonsShown();
// The user's mouse message on an icon (WM_LBUTTONUP, WM_RBUTTONUP, ...):
// posts the icon's callback message with the mouse message as the second
// parameter, as the shell does. False when no such icon is registered, when
// it was added without a callback message, or when its window is gone (an
// icon outlives a window destroyed without NIM_DELETE, as until the shell
// notices on Windows).
bool ClickTrayIcon(HWND hwnd, UINT id, UINT mouseMessage);

// The clipboard's text (CF_UNICODETEXT), UTF-8; none when it holds none.
std::optional<std::string> ClipboardText();

}  // namespace tamrel::platform::win32k
