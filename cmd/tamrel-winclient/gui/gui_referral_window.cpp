/*
 * Builds the Referral window and runs the two background tasks behind it, one that loads the
 * member's invite data and one that records a share. Commands on the GUI thread claim app.ref.busy
 * under mu and start a task; the task calls out with no lock held, stores its outcome in app.ref,
 * clears busy and posts wmAppReferral. The changing controls are filled from a copy of app.ref,
 * which belongs to guiApp and so survives closing and reopening the window.
 */
#include "cmd/tamrel-winclient/gui/gui_referral_window.h"

#include <mutex>
#include <utility>

#include "base/text.h"
#include "cmd/tamrel-winclient/clientcore/fail_makers.h"
#include "cmd/tamrel-winclient/clientcore/numbers.h"
#include "cmd/tamrel-winclient/gui/gui_app.h"
#include "cmd/tamrel-winclient/gui/gui_app_messages.h"
#include "cmd/tamrel-winclient/gui/gui_dialog_controls.h"
#include "cmd/tamrel-winclient/gui/gui_dialog_task.h"
#include "cmd/tamrel-winclient/gui/gui_external_url.h"
#include "cmd/tamrel-winclient/gui/gui_win32.h"
#include "cmd/tamrel-winclient/gui/gui_win32_helpers.h"

namespace tamrel::winclient {

namespace {

// Blank counts as missing: "" and "  " both give "-", while " AB1 " comes back with its spaces,
// since only the test trims.
std::string orDash(std::string_view value) {
  return base::TrimSpace(value).empty() ? std::string("-") : std::string(value);
}

// Returned by value, so a task keeps the set that was in use when it was started, even if a
// scopedReferralCalls ends first.
referralCalls callsInUse() { return scopedReferralCalls::inUse(); }

void createStatic(guiApp& app, HWND window, const dialogControlPlace& place, std::string_view label) {
  addDialogControl(app, window, "STATIC", label, dialogStaticStyle, place, app.fontSmall, "推薦标签");
}

void createButton(guiApp& app, HWND window, const dialogControlPlace& place, std::string_view label = {}) {
  addDialogControl(app, window, "BUTTON", label, dialogButtonStyle, place, nullptr, "推薦按钮");
}

// Full-width rows span x 24 to 396 (24 + 372). The button rows keep the same edges: 210 + 186 and
// 284 + 112 both end at 396.
void createControls(guiApp& app, HWND window) {
  createStatic(app, window, {idRefCodeLabel, 24, 18, 372, 20}, displayText("Referral code", "推薦碼"));
  createStatic(app, window, {idRefCode, 24, 40, 372, 24}, "");
  createStatic(app, window, {idRefLinkLabel, 24, 74, 372, 20}, displayText("Invite link", "推薦連結"));
  createStatic(app, window, {idRefLink, 24, 96, 372, 24}, "");
  createButton(app, window, {idRefCopyLink, 24, 128, 170, 36});
  createButton(app, window, {idRefOpenQR, 210, 128, 186, 36});
  createButton(app, window, {idRefCopyQR, 24, 176, 170, 36});
  createButton(app, window, {idRefShare, 210, 176, 186, 36}, displayText("Share invite", "分享邀請"));
  createStatic(app, window, {idRefStats1, 24, 232, 372, 22}, "");
  createStatic(app, window, {idRefStats2, 24, 256, 372, 22}, "");
  createStatic(app, window, {idRefStats3, 24, 280, 372, 22}, "");
  createStatic(app, window, {idRefStatus, 24, 312, 372, 22}, "");
  addDialogErrorLine(app, window, {idRefErr, 24, 336, 372, 36}, app.hwndRefErr);
  createButton(app, window, {idRefRefresh, 24, 384, 112, 36});
  createButton(app, window, {idRefRetry, 144, 384, 112, 36});
  createButton(app, window, {idRefClose, 284, 384, 112, 36});
}

// The code line doubles as the notice of why there is no code. loaded is tested first because
// State says nothing before a load has stored a view.
std::string codeLine(const referralDialogState& ref) {
  if (!ref.loaded) return displayText("Loading…", "載入中…");
  switch (ref.view.State) {
    case pointsViewNeedSignIn:
      return displayText("Sign in to get your invite link.", "登入後取得邀請連結。");
    case pointsViewUnavailable:
      return displayText("Referral unavailable (network or sign-in), retry later.",
                         "推薦面暫不可用（網路或登入狀態），請稍後重試。");
    default:
      return orDash(ref.view.Data.Code);
  }
}

// Takes no lock of its own; app.ref may be touched under mu only, so it must run with mu held.
void clearBusy(guiApp& app) { app.ref.busy = false; }

// Task body of a load. An unreadable session becomes an internal failure, a saved session goes to
// fetchStatus, and no session sets AuthRequired without a status request. All three meet at the
// same store and post, since a path that left early would keep busy set and block later loads and
// shares.
void loadReferral(guiApp& app, const referralCalls& calls, const std::string& apiBase) {
  referralStatusData data;
  base::Error failure;
  auto session = loadSavedSession(calls.loadSession, apiBase);
  if (!session) {
    failure = failInternal(session.error().Message()).AsError();
  } else if (*session) {
    referralStatusFetch fetched = calls.fetchStatus(apiBase, *session);
    data = std::move(fetched.Data);
    failure = std::move(fetched.Err);
  } else {
    data.AuthRequired = true;
  }
  referralView view = buildReferralView(apiBase, data, failure);
  {
    // View and flags change under one lock, so the GUI thread cannot see a finished load with the
    // old view still in place.
    std::lock_guard lock(app.mu);
    app.ref.view = std::move(view);
    app.ref.loaded = true;
    app.ref.busy = false;
    if (failure && !isAccountFailure(failure)) app.ref.errMsg = failureMessage(failure);
  }
  postToMainWindow(app, wmAppReferral);
}

// Task body of a share. shown is the status data copied at the click; the plan made from it and
// the server's answer decides both the message and whether a link opens.
void shareReferral(guiApp& app, const referralCalls& calls, const std::string& apiBase,
                   const referralStatusData& shown) {
  referralShareFetch fetched = calls.recordShare(apiBase, savedSessionOrNone(calls.loadSession, apiBase));
  const referralShareView plan = planReferralShare(apiBase, shown, fetched.Share, fetched.Err);
  {
    std::lock_guard lock(app.mu);
    app.ref.busy = false;
    // An account failure shows its own message alone; any other gets the retry sentence in front
    // of its text.
    if (plan.Err) {
      app.ref.errMsg = failureMessage(plan.Err);
      if (!isAccountFailure(plan.Err)) {
        app.ref.errMsg =
            displayText("Could not record the share, please retry.", "分享登記失敗，請重試。") + " " + app.ref.errMsg;
      }
    } else {
      app.ref.status = displayText("Share recorded. Opening the invite link…", "分享已登記。正在開啟邀請連結…");
    }
  }
  // Busy is already clear and the window told before the browser starts, so a slow start holds up
  // neither the buttons nor the next task.
  postToMainWindow(app, wmAppReferral);
  // A failure to start the browser is logged by openExternalURL; the share
  // is recorded all the same.
  if (plan.Recorded) calls.openURL(plan.URL);
}

}  // namespace

referralCalls systemReferralCalls() {
  return {.loadSession = loadMemberSessionForAPI,
          .fetchStatus = fetchReferralStatus,
          .recordShare = recordReferralShare,
          .openURL = openExternalURL};
}

void openReferral(guiApp& app) {
  const memberDialogShape shape{.className = referralWindowClass,
                                .title = displayText("Referral", "推薦"),
                                .width = scaled(referralWindowW),
                                .height = scaled(referralWindowH),
                                .createControls = createControls};
  if (!openMemberDialog(app, app.hwndRef, app.hwndRefErr, shape)) return;
  // Shows what the last load left, or the loading text on first use. If a task from an earlier
  // opening still runs, busy turns the next call into a no-op and that task's result reaches this
  // window.
  refreshReferralDialog(app);
  refreshReferralAsync(app);
}

// Leaves app.ref and its busy flag alone: a task still running stores its result there for the
// next opening.
void closeReferral(guiApp& app) {
  destroyDialogWindow(app, app.hwndRef, app.hwndRefErr);
  returnInputAfterDialog(app);
}

void refreshReferralDialog(guiApp& app) {
  const HWND window = app.hwndRef;
  if (window == nullptr) return;
  referralDialogState ref;
  {
    // Copied out so that mu is not held during the control calls, which send window messages and
    // can re-enter window procedures on this thread.
    std::lock_guard lock(app.mu);
    ref = app.ref;
  }
  // Copying and opening links need only a loaded view with that link and stay possible while a
  // task runs; Share, Refresh and Retry also wait for busy to clear.
  const bool ready = ref.loaded && ref.view.State == pointsViewLoaded;
  setControlText(app, window, idRefCode, codeLine(ref));
  setControlText(app, window, idRefLink, orDash(ref.view.Link));
  enableControl(app, window, idRefCopyLink, ready && !ref.view.Link.empty());
  enableControl(app, window, idRefOpenQR, ready && !ref.view.QRLink.empty());
  enableControl(app, window, idRefCopyQR, ready && !ref.view.QRLink.empty());
  enableControl(app, window, idRefShare, ready && !ref.busy);
  enableControl(app, window, idRefRefresh, !ref.busy);
  enableControl(app, window, idRefRetry, !ref.busy);
  showControl(app, window, idRefRetry, unavailableRetryVisible(ref.loaded, ref.view.State));
  setControlText(app, window, idRefShare,
                 ref.busy ? displayText("Sharing…", "分享中…") : displayText("Share invite", "分享邀請"));
  const referralStatsView& stats = ref.view.Stats;
  // Pending points appear only above zero, while the other two lines show a zero: 12 successful, 0
  // reward and 0 pending give "12", "0" and a blank line.
  const bool pending = ready && stats.Pending > 0;
  setControlText(app, window, idRefStats1,
                 ready ? displayText("Successful referrals: ", "成功邀請數：") + itoa64(stats.Successful) : "");
  setControlText(app, window, idRefStats2,
                 ready ? displayText("Reward points: ", "獎勵積分：") + itoa64(stats.Reward) : "");
  setControlText(app, window, idRefStats3,
                 pending ? displayText("Pending points: ", "凍結中積分：") + itoa64(stats.Pending) : "");
  setControlText(app, window, idRefStatus, ref.status);
  setControlText(app, window, idRefErr, ref.errMsg);
}

// The low word of a WM_COMMAND parameter is the control's identifier; the notification code in the
// high word is not looked at.
void onReferralCommand(guiApp& app, platform::WPARAM command) {
  switch (platform::LOWORD(command)) {
    case idRefCopyLink:
      referralCopy(app, refLink(app));
      break;
    case idRefOpenQR:
      referralOpenQR(app);
      break;
    case idRefCopyQR:
      referralCopy(app, refQRLink(app));
      break;
    case idRefShare:
      referralShare(app);
      break;
    case idRefClose:
      closeReferral(app);
      break;
    case idRefRefresh:
    case idRefRetry:
      refreshReferralAsync(app);
      break;
    default:
      break;
  }
}

std::string refLink(guiApp& app) {
  std::lock_guard lock(app.mu);
  return app.ref.view.Link;
}

std::string refQRLink(guiApp& app) {
  std::lock_guard lock(app.mu);
  return app.ref.view.QRLink;
}

// Each outcome sets one line and clears the other, so "Copied." never stands beside an old error.
// It redraws directly because it already runs on the GUI thread.
void referralCopy(guiApp& app, std::string_view link) {
  if (link.empty()) return;
  const bool copied = copyTextToClipboard(link);
  {
    std::lock_guard lock(app.mu);
    if (copied) {
      app.ref.status = displayText("Copied.", "已複製。");
      app.ref.errMsg.clear();
    } else {
      app.ref.status.clear();
      app.ref.errMsg = displayText("Could not copy, please retry.", "複製失敗，請重試。");
    }
  }
  refreshReferralDialog(app);
}

void referralOpenQR(guiApp& app) {
  const std::string link = refQRLink(app);
  if (!link.empty()) callsInUse().openURL(link);
}

void referralShare(guiApp& app) {
  std::string apiBase;
  referralStatusData shown;
  {
    std::lock_guard lock(app.mu);
    // Test and claim share one lock, so two starts cannot both pass.
    if (app.ref.busy) return;
    app.ref.busy = true;
    app.ref.status.clear();
    app.ref.errMsg.clear();
    apiBase = app.cfg.APIBase;
    shown = app.ref.view.Data;
  }
  // Redrawn before the task starts, so the buttons are disabled and the old outcome is gone at
  // once.
  refreshReferralDialog(app);
  startDialogTask(
      app, wmAppReferral,
      [&app, calls = callsInUse(), apiBase, shown] { shareReferral(app, calls, apiBase, shown); }, clearBusy);
}

// Claims busy as a share does but leaves status alone, so the outcome of the last copy or share
// stays readable through a reload.
void refreshReferralAsync(guiApp& app) {
  std::string apiBase;
  {
    std::lock_guard lock(app.mu);
    if (app.ref.busy) return;
    app.ref.busy = true;
    apiBase = app.cfg.APIBase;
  }
  startDialogTask(
      app, wmAppReferral, [&app, calls = callsInUse(), apiBase] { loadReferral(app, calls, apiBase); }, clearBusy);
}

platform::LRESULT referralWndProc(HWND window, UINT message, WPARAM first, LPARAM second) {
  // globalApp is null until runGUI stores the record and again once it has finished.
  guiApp* app = globalApp.load();
  if (app == nullptr) return win::DefWindowProcW(window, message, first, second);
  if (auto handled = dialogCommonMessage(*app, window, message, first, second, app->hwndRefErr)) return *handled;
  switch (message) {
    case platform::WM_CLOSE:
      // Returning 0 keeps DefWindowProcW from destroying the window itself, which would skip
      // giving the input back.
      closeReferral(*app);
      return 0;
    case platform::WM_COMMAND:
      onReferralCommand(*app, first);
      return 0;
    default:
      return win::DefWindowProcW(window, message, first, second);
  }
}

}  // namespace tamrel::winclient
