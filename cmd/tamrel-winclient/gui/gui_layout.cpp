#include "cmd/tamrel-winclient/gui/gui_layout.h"

#include "cmd/tamrel-winclient/clientcore/logging.h"
#include "cmd/tamrel-winclient/gui/gui_win32.h"
#include "cmd/tamrel-winclient/gui/gui_win32_helpers.h"

namespace tamrel::winclient {

namespace {

constexpr platform::DWORD ownerDrawnButtonStyle =
    platform::WS_CHILD | platform::WS_VISIBLE | platform::WS_TABSTOP | platform::BS_OWNERDRAW;

// Creation order, which is also the tab order.
constexpr std::array<int, 7> buttonCreationOrder = {idBtnTheme,  idBtnLang,     idBtnAccount, idBtnUpdate,
                                                    idBtnUpdateLater, idBtnSettings, idBtnConnect};

platform::RECT clientRect(platform::HWND window) {
  platform::RECT rect{};
  win::GetClientRect(window, &rect);
  return rect;
}

}  // namespace

std::array<guiButtonPlace, 7> mainButtonPlaces(int width, int height) {
  const int updateWidth = (width - scaled(48) - scaled(8)) * 2 / 3;
  return {{
      {idBtnTheme, scaled(16), scaled(14), scaled(150), scaled(34)},
      {idBtnAccount, scaled(174), scaled(14), width - scaled(318), scaled(34)},
      {idBtnLang, width - scaled(16) - scaled(120), scaled(14), scaled(120), scaled(34)},
      {idBtnSettings, width - scaled(16) - scaled(104), scaled(58), scaled(104), scaled(32)},
      {idBtnUpdate, scaled(24), height - scaled(140), updateWidth, scaled(40)},
      {idBtnUpdateLater, updateWidth + scaled(24) + scaled(8), height - scaled(140),
       width - scaled(48) - updateWidth - scaled(8), scaled(40)},
      {idBtnConnect, scaled(24), height - scaled(92), width - scaled(48), scaled(66)},
  }};
}

platform::RECT addressBarRect(int width) {
  return {scaled(16), scaled(58), width - scaled(16) - scaled(116), scaled(92)};
}

void createButtons(guiApp& app, platform::HWND window) {
  for (int id : buttonCreationOrder) {
    auto button = createWindow(0, "BUTTON", "", ownerDrawnButtonStyle, 0, 0, 10, 10, window, id);
    if (!button) {
      logf("tamrel/winclient: 建按钮 {} 失败: {}", id, button.error().Message());
      continue;
    }
    app.ctrls[{window, id}] = *button;
  }
  for (int id : {idBtnUpdate, idBtnUpdateLater}) {
    if (platform::HWND button = app.control(window, id)) win::ShowWindow(button, platform::SW_HIDE);
  }
}

void layout(guiApp& app, platform::HWND window) {
  const platform::RECT client = clientRect(window);
  for (const guiButtonPlace& place : mainButtonPlaces(client.right - client.left, client.bottom - client.top)) {
    if (platform::HWND button = app.control(window, place.id)) {
      win::MoveWindow(button, place.x, place.y, place.width, place.height, platform::TRUE);
    }
  }
}

bool hitAddressBar(int x, int y) {
  const platform::RECT bar = addressBarRect(scaled(guiClientW));
  return x >= bar.left && x < bar.right && y >= bar.top && y < bar.bottom;
}

bool cursorOnAddressBar(platform::HWND window) {
  platform::POINT cursor{};
  if (!win::GetCursorPos(&cursor) || !win::ScreenToClient(window, &cursor)) return false;
  return hitAddressBar(cursor.x, cursor.y);
}

}  // namespace tamrel::winclient
