/*
 * Runs the account work off the window code: a starter takes acctBusy, captures what the work
 * needs by value and hands a body to startAccountTask. The body makes its session-file and
 * control-plane calls without holding mu, then takes mu briefly to store the result and clear
 * acctBusy together. After that it posts a message so the main window can bring the dialogs up to
 * date. Sign-in differs in that its caller has already taken the flag, and it chains a refresh
 * once it has succeeded.
 */
#include "cmd/tamrel-winclient/gui/gui_account_tasks.h"

#include <mutex>
#include <utility>

#include "cmd/tamrel-winclient/account/member_profile.h"
#include "cmd/tamrel-winclient/account/quota.h"
#include "cmd/tamrel-winclient/clientcore/api_base.h"
#include "cmd/tamrel-winclient/clientcore/classified_error.h"
#include "cmd/tamrel-winclient/clientcore/fail_makers.h"
#include "cmd/tamrel-winclient/clientcore/logging.h"
#include "cmd/tamrel-winclient/connect/process_values.h"
#include "cmd/tamrel-winclient/control/member_sign_in.h"
#include "cmd/tamrel-winclient/gui/gui_account_window.h"
#include "cmd/tamrel-winclient/gui/gui_app_messages.h"
#include "cmd/tamrel-winclient/gui/gui_dialog_task.h"
#include "cmd/tamrel-winclient/gui/gui_texts.h"

namespace tamrel::winclient {

namespace {

accountCalls currentCalls() { return scopedAccountCalls::inUse(); }

std::string signInHint() { return displayText("Sign in to view and redeem points.", "登入後查看並兌換積分。"); }

// Runs body as a background task with the calls in force now; one that
// panics gives the busy flag back and tells the windows.
void startAccountTask(guiApp& app, std::function<void(const accountCalls&)> body) {
  // The calls are copied when the task is started, so a test scope that ends while the task runs
  // does not change what the task uses.
  startDialogTask(
      app, wmAppAccount, [calls = currentCalls(), body = std::move(body)] { body(calls); },
      [](guiApp& owner) { owner.acctBusy = false; });
}

// Takes the busy flag and gives the configured base; none while another
// account task runs.
std::optional<std::string> takeBusy(guiApp& app, bool clearError) {
  // The test and the setting of the flag share one lock, so two starters cannot both get through.
  // The base is read under it too, because cfg is shared.
  std::lock_guard lock(app.mu);
  if (app.acctBusy) return std::nullopt;
  app.acctBusy = true;
  // Sign-out and claim clear the old message as they start; the two refreshes leave it standing.
  if (clearError) app.acctErrMsg.clear();
  return app.cfg.APIBase;
}

}  // namespace

accountCalls systemAccountCalls() {
  return {.loadSession = loadMemberSessionForAPI,
          .signIn = signInMember,
          .signOut = signOutMember,
          .fetchQuota = fetchQuotaSnapshot,
          .claimDaily = claimDailyFree,
          .fetchProfile = fetchMemberProfile};
}

void refreshAccountAsync(guiApp& app) {
  std::optional<std::string> apiBase = takeBusy(app, false);
  if (!apiBase) return;
  // The body works on its own base and state directory, so a later change of app.cfg does not
  // reach a running task.
  startAccountTask(app, [&app, apiBase = std::move(*apiBase), stateDir = winStateDir()](const accountCalls& calls) {
    accountView view;
    auto session = calls.loadSession(stateDir, effectiveAPIBase(apiBase));
    // A load error is kept as FetchErr, while a missing session leaves the default view, which
    // means signed out.
    if (!session) {
      view.FetchErr = failInternal(session.error().Message());
    } else if (*session) {
      auto quota = calls.fetchQuota(apiBase, **session);
      std::optional<classifiedError> failure;
      if (!quota) failure = classifyFailure(quota.error());
      // A failed fetch still gives a view built from the session, with empty quota data, a false
      // quota flag and the classified failure.
      view = buildAccountView(*session, quota ? *quota : quotaData{}, quota.has_value(), failure);
    }
    {
      std::lock_guard lock(app.mu);
      app.acct = std::move(view);
      app.acctBusy = false;
    }
    postToMainWindow(app, wmAppAccount);
  });
}

// Does not go through takeBusy: the flag is already set, so takeBusy would return none and the
// sign-in would be dropped.
void startSignIn(guiApp& app, std::string apiBase, std::string email, std::string password, bool registration) {
  startAccountTask(app, [&app, apiBase = std::move(apiBase), stateDir = winStateDir(), email = std::move(email),
                         password = std::move(password), registration](const accountCalls& calls) {
    auto session = calls.signIn(apiBase, stateDir, email, password, registration);
    {
      std::lock_guard lock(app.mu);
      app.acctBusy = false;
      if (session) {
        // A provisional view with just the e-mail; the refresh started below brings the quota.
        app.acct = accountView{.SignedIn = true, .Email = session->Email};
        app.acctErrMsg.clear();
      } else {
        app.acctErrMsg = failureMessage(session.error());
      }
    }
    if (session) postToMainWindow(app, wmAppAccountClose);
    postToMainWindow(app, wmAppAccount);
    // Works because acctBusy was given back above; with the flag still set, refreshAccountAsync
    // would return at once.
    if (session) refreshAccountAsync(app);
  });
}

void acctSignOut(guiApp& app) {
  std::optional<std::string> apiBase = takeBusy(app, true);
  if (!apiBase) return;
  // Shows the buttons disabled before the work starts. It locks mu itself, which takeBusy has
  // released by now.
  refreshAccountDialog(app);
  startAccountTask(app, [&app, apiBase = std::move(*apiBase), stateDir = winStateDir()](const accountCalls& calls) {
    // The failure is logged and not shown, and the view is reset to signed out either way.
    if (base::Error err = calls.signOut(apiBase, stateDir)) {
      logf("tamrel/winclient: 登出失败（本地仍清除）: {}", err.Message());
    }
    {
      std::lock_guard lock(app.mu);
      app.acctBusy = false;
      app.acct = accountView{};
    }
    postToMainWindow(app, wmAppAccountClose);
    postToMainWindow(app, wmAppAccount);
  });
}

void acctClaim(guiApp& app) {
  std::optional<std::string> apiBase = takeBusy(app, true);
  if (!apiBase) return;
  refreshAccountDialog(app);
  startAccountTask(app, [&app, apiBase = std::move(*apiBase), stateDir = winStateDir()](const accountCalls& calls) {
    auto session = calls.loadSession(stateDir, effectiveAPIBase(apiBase));
    // An unreadable session and a missing one are treated alike. The flag must be given back on
    // this early return as well, or no later account task could start.
    if (!session || !*session) {
      {
        std::lock_guard lock(app.mu);
        app.acctBusy = false;
        app.acctErrMsg = signInHint();
      }
      postToMainWindow(app, wmAppAccount);
      return;
    }
    auto quota = calls.claimDaily(apiBase, **session);
    {
      std::lock_guard lock(app.mu);
      app.acctBusy = false;
      if (quota) {
        // The claim's answer already carries the new quota, so the whole view is rebuilt without
        // another fetch. On failure the previous view stays.
        app.acct = buildAccountView(*session, *quota, true, std::nullopt);
        app.acctErrMsg.clear();
      } else {
        app.acctErrMsg = failureMessage(quota.error());
      }
    }
    postToMainWindow(app, wmAppAccount);
  });
}

void devRefresh(guiApp& app) {
  std::optional<std::string> apiBase = takeBusy(app, false);
  if (!apiBase) return;
  // The Account window's buttons go disabled while the list loads.
  refreshAccountDialog(app);
  startAccountTask(app, [&app, apiBase = std::move(*apiBase), stateDir = winStateDir()](const accountCalls& calls) {
    deviceRows rows;
    std::string error;
    auto session = calls.loadSession(stateDir, effectiveAPIBase(apiBase));
    if (!session || !*session) {
      error = signInHint();
    } else if (auto profile = calls.fetchProfile(apiBase, **session)) {
      rows = buildDeviceRows(*profile);
    } else {
      error = inDisplayLanguage("Device/order records unavailable (network or sign-in), retry later.",
                                "設備/訂單記錄暫不可用（網路或登入狀態），請稍後重試。");
    }
    {
      std::lock_guard lock(app.mu);
      app.acctBusy = false;
      // Stored on success and failure alike: a failure empties the old summary and list, and a
      // success clears the old error.
      app.devSummary = std::move(rows.Summary);
      app.devBody = std::move(rows.List);
      app.devErrMsg = std::move(error);
    }
    postToMainWindow(app, wmAppAccount);
  });
}

}  // namespace tamrel::winclient
