#include "cmd/tamrel-winclient/gui/gui_commands.h"

#include "cmd/tamrel-winclient/gui/gui_account_window.h"
#include "cmd/tamrel-winclient/gui/gui_connect.h"
#include "cmd/tamrel-winclient/gui/gui_settings_window.h"
#include "cmd/tamrel-winclient/gui/gui_update_offer.h"

namespace tamrel::winclient {

void onCommand(guiApp& app, platform::HWND, platform::WPARAM first) {
  switch (platform::LOWORD(first)) {
    case idBtnTheme:
      app.cycleTheme();
      break;
    case idBtnLang:
      app.toggleLanguage();
      break;
    case idBtnConnect:
      onConnectClicked(app);
      break;
    case idBtnAccount:
      openAccount(app);
      break;
    case idBtnSettings:
      openSettings(app);
      break;
    case idBtnUpdate:
      onUpdateClicked(app);
      break;
    case idBtnUpdateLater:
      dismissUpdateOffer(app);
      break;
    default:
      break;
  }
}

}  // namespace tamrel::winclient
