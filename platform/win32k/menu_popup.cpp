// Popup menus: what the program appends, and the user's choice taken from
// the script when the program tracks one.
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/kernel32.h"
#include "platform/win32k/script_control.h"
#include "platform/win32k/script_reset.h"
#include "platform/win32k/script_text.h"
#include "platform/win32k/user.h"

namespace tamrel::platform::win32k {

namespace {

// Bitmaps, owner-drawn items, submenus and breaks are not drawn here; they
// fail rather than being kept as something else.
constexpr UINT kSupportedItemFlags = MF_STRING | MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_SEPARATOR;
// Menu handles count up from here in steps of 16, so they are never reused
// and a stale one is refused.
constexpr std::uintptr_t kMenuHandleTag = 0x4D;

struct Menus {
  std::mutex mu;
  std::unordered_map<HMENU, std::vector<ShownMenu::Item>> live;
  std::uintptr_t lastHandle = 0;
  std::deque<UINT_PTR> choices;
  std::vector<ShownMenu> shown;
};

Menus& TheMenus() {
  static Menus* menus = new Menus;  // used until the process ends
  return *menus;
}

bool IsChoosable(const ShownMenu::Item& item) { return (item.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED)) == 0; }

// The script's pick for the menu now shown: the queued id when it names an
// enabled string item, else a dismissal that remembers what was refused.
void Choose(Menus& menus, ShownMenu& record) {
  if (menus.choices.empty()) return;
  const UINT_PTR wanted = menus.choices.front();
  menus.choices.pop_front();
  if (wanted == 0) return;
  for (const auto& item : record.items) {
    if (item.id == wanted && IsChoosable(item)) {
      record.chosen = wanted;
      return;
    }
  }
  record.refusedChoice = wanted;
}

bool MenuIsLive(Menus& menus, HMENU menu) {
  std::lock_guard lock(menus.mu);
  return menus.live.contains(menu);
}

}  // namespace

HMENU CreatePopupMenu() {
  Menus& menus = TheMenus();
  std::lock_guard lock(menus.mu);
  auto* menu = reinterpret_cast<HMENU>((++menus.lastHandle << 4) | kMenuHandleTag);
  menus.live.emplace(menu, std::vector<ShownMenu::Item>{});
  return menu;
}

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text) {
  if ((flags & ~kSupportedItemFlags) != 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // MF_STRING copies the text now: the caller's buffer may be gone when the
  // menu shows.
  ShownMenu::Item item{.id = id, .text = (flags & MF_SEPARATOR) ? std::string() : RecordedText(text), .flags = flags};
  Menus& menus = TheMenus();
  std::lock_guard lock(menus.mu);
  auto it = menus.live.find(menu);
  if (it == menus.live.end()) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  it->second.push_back(std::move(item));
  return TRUE;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int /*reserved*/, HWND owner, const RECT* /*reserved_rect*/) {
  Menus& menus = TheMenus();
  if (!MenuIsLive(menus, menu)) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  if (!IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  const bool notify = (flags & TPM_NONOTIFY) == 0;
  // The owner may still change the items while the menu opens, so they are
  // read after WM_INITMENUPOPUP; no lock is held while it runs.
  if (notify) {
    SendMessageW(owner, WM_ENTERMENULOOP, TRUE, 0);
    SendMessageW(owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), MAKELPARAM(0, FALSE));
  }
  ShownMenu record;
  record.owner = owner;
  record.at = POINT{x, y};
  record.flags = flags;
  {
    std::lock_guard lock(menus.mu);
    if (auto it = menus.live.find(menu); it != menus.live.end()) record.items = it->second;
    Choose(menus, record);
    menus.shown.push_back(record);
  }
  if (notify) {
    SendMessageW(owner, WM_UNINITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
    SendMessageW(owner, WM_EXITMENULOOP, TRUE, 0);
  }
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(record.chosen);
  // The command arrives through the owner's queue once the menu has closed.
  if (record.chosen != 0 && !PostMessageW(owner, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(record.chosen), 0), 0)) {
    return FALSE;
  }
  return TRUE;
}

BOOL DestroyMenu(HMENU menu) {
  Menus& menus = TheMenus();
  std::lock_guard lock(menus.mu);
  if (menus.live.erase(menu) == 0) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  return TRUE;
}

void QueueMenuChoice(UINT_PTR id) {
  Menus& menus = TheMenus();
  std::lock_guard lock(menus.mu);
  menus.choices.push_back(id);
}

std::vector<ShownMenu> MenusShown() {
  Menus& menus = TheMenus();
  std::lock_guard lock(menus.mu);
  return menus.shown;
}

void ResetMenus() {
  Menus& menus = TheMenus();
  std::lock_guard lock(menus.mu);
  menus.live.clear();
  menus.choices.clear();
  menus.shown.clear();
}

}  // namespace tamrel::platform::win32k
