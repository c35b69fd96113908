#include "cmd/tamrel-winclient/gui/gui_dialog_task.h"

#include <mutex>
#include <utility>

#include "bridge/crash_report.h"
#include "cmd/tamrel-winclient/clientcore/api_base.h"
#include "cmd/tamrel-winclient/clientcore/fail_makers.h"
#include "cmd/tamrel-winclient/connect/process_values.h"
#include "cmd/tamrel-winclient/gui/gui_app.h"
#include "cmd/tamrel-winclient/gui/gui_tasks.h"
#include "cmd/tamrel-winclient/gui/gui_win32.h"

namespace tamrel::winclient {

void postToMainWindow(const guiApp& app, platform::UINT message) {
  if (app.hwnd != nullptr) win::PostMessageW(app.hwnd, message, 0, 0);
}

void startDialogTask(guiApp& app, platform::UINT message, std::function<void()> body,
                     std::function<void(guiApp&)> clearBusy) {
  startGuiTask([&app, message, body = std::move(body), clearBusy = std::move(clearBusy)] {
    bool finished = false;
    bridge::RecoverAndReport("panic", [&] {
      body();
      finished = true;
    });
    if (finished) return;
    {
      std::lock_guard lock(app.mu);
      clearBusy(app);
    }
    postToMainWindow(app, message);
  });
}

classifiedError classifyFailure(const base::Error& failure) {
  if (const classifiedError* classified = FindClassified(failure)) return *classified;
  return failInternal(failure.Message());
}

std::string failureMessage(const base::Error& failure) { return classifyFailure(failure).Message(); }

bool isAccountFailure(const base::Error& failure) {
  const classifiedError* classified = FindClassified(failure);
  return classified != nullptr && classified->Kind == guiFailAuth;
}

base::Result<std::optional<MemberSession>> loadSavedSession(const memberSessionLoader& load,
                                                            std::string_view apiBase) {
  return load(winStateDir(), effectiveAPIBase(apiBase));
}

std::optional<MemberSession> savedSessionOrNone(const memberSessionLoader& load, std::string_view apiBase) {
  auto session = loadSavedSession(load, apiBase);
  return session ? *session : std::nullopt;
}

}  // namespace tamrel::winclient
