#include "cmd/tamrel-winclient/gui/gui_exit.h"

#include "cmd/tamrel-winclient/gui/gui_connect.h"
#include "cmd/tamrel-winclient/gui/gui_win32.h"

namespace tamrel::winclient {

bool exitReady(guiApp& app) {
  std::lock_guard lock(app.mu);
  return app.closing && (!app.sessionDone || app.sessionDone->closed());
}

void guiApp::requestExit() {
  {
    std::lock_guard lock(mu);
    closing = true;
  }
  teardownSession(*this);
  // A run still ending posts wmAppSession when it is done; that refresh
  // finds the exit ready and destroys the window.
  if (exitReady(*this)) win::DestroyWindow(hwnd);
}

}  // namespace tamrel::winclient
