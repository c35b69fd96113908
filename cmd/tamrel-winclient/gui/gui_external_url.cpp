#include "cmd/tamrel-winclient/gui/gui_external_url.h"

#include <cstring>
#include <string>

#include "base/text.h"
#include "cmd/tamrel-winclient/clientcore/browser.h"
#include "cmd/tamrel-winclient/clientcore/logging.h"
#include "cmd/tamrel-winclient/gui/gui_win32.h"
#include "cmd/tamrel-winclient/gui/gui_win32_helpers.h"

namespace tamrel::winclient {

bool openExternalURL(std::string_view url) {
  if (base::TrimSpace(url).empty()) return false;
  if (base::Error err = openBrowser(url)) {
    logf("tamrel/winclient: 打开外部链接失败: {}", err.Message());
    return false;
  }
  return true;
}

clipboardCalls systemClipboardCalls() {
  return {
      .globalAlloc = [](platform::UINT flags, std::size_t bytes) { return win::GlobalAlloc(flags, bytes); },
      .globalLock = [](platform::HGLOBAL block) { return win::GlobalLock(block); },
      .globalUnlock = [](platform::HGLOBAL block) { return win::GlobalUnlock(block); },
      .globalFree = [](platform::HGLOBAL block) { return win::GlobalFree(block); },
      .openClipboard = [](platform::HWND owner) { return win::OpenClipboard(owner); },
      .emptyClipboard = [] { return win::EmptyClipboard(); },
      .setClipboardData = [](platform::UINT format, platform::HANDLE block) {
        return win::SetClipboardData(format, block);
      },
      .closeClipboard = [] { return win::CloseClipboard(); },
  };
}

bool copyTextToClipboard(std::string_view text) { return copyTextToClipboard(text, systemClipboardCalls()); }

bool copyTextToClipboard(std::string_view text, const clipboardCalls& calls) {
  if (text.empty()) return false;
  const std::u16string wide = utf16Ptr(text);
  if (wide.empty()) return false;
  const std::size_t bytes = (wide.size() + 1) * sizeof(char16_t);
  platform::HGLOBAL block = calls.globalAlloc(platform::GMEM_MOVEABLE, bytes);
  if (block == nullptr) return false;
  void* memory = calls.globalLock(block);
  if (memory == nullptr) {
    calls.globalFree(block);
    return false;
  }
  std::memcpy(memory, wide.c_str(), bytes);
  calls.globalUnlock(block);
  if (!calls.openClipboard(nullptr)) {
    calls.globalFree(block);
    return false;
  }
  // Once the clipboard has the block it is the clipboard's to free; until
  // then it is still ours.
  const bool taken = calls.emptyClipboard() && calls.setClipboardData(platform::CF_UNICODETEXT, block) != nullptr;
  if (!taken) calls.globalFree(block);
  calls.closeClipboard();
  return taken;
}

}  // namespace tamrel::winclient
