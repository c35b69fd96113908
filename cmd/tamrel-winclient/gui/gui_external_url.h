// Links and texts the GUI hands to the rest of the desktop: a web link to
// the system's browser, a text to the clipboard. Both report success, so
// the caller can say what did not happen.
#pragma once

#include <functional>
#include <string_view>

#include "platform/winbase.h"
#include "platform/winuser.h"

namespace tamrel::winclient {

// Hands url to the browser through openBrowser's check: only an http or
// https link with a host goes, as one argument. Nothing for a blank url; a
// refusal or a start failure is logged. True when the handler was started.
bool openExternalURL(std::string_view url);

// The window-system calls one copy makes, so a test can make any of them
// fail; systemClipboardCalls binds the real ones.
struct clipboardCalls {
  std::function<platform::HGLOBAL(platform::UINT, std::size_t)> globalAlloc;
  std::function<void*(platform::HGLOBAL)> globalLock;
  std::function<platform::BOOL(platform::HGLOBAL)> globalUnlock;
  std::function<platform::HGLOBAL(platform::HGLOBAL)> globalFree;
  std::function<platform::BOOL(platform::HWND)> openClipboard;
  std::function<platform::BOOL()> emptyClipboard;
  std::function<platform::HANDLE(platform::UINT, platform::HANDLE)> setClipboardData;
  std::function<platform::BOOL()> closeClipboard;
};
clipboardCalls systemClipboardCalls();

// Puts text on the clipboard as CF_UNICODETEXT, the clipboard opened
// without an owner. False for an empty text, one with a zero character, or
// when the clipboard did not take it. The clipboard is closed on every way
// out once opened, and a block the clipboard did not take over is freed.
bool copyTextToClipboard(std::string_view text);
bool copyTextToClipboard(std::string_view text, const clipboardCalls& calls);

}  // namespace tamrel::winclient
