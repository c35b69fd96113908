/*
 * Builds the Account window in one of two layouts, a sign-in form or a summary, and turns its
 * commands into account tasks or other windows. The layout is chosen from app.acct when the window
 * opens; after that refreshAccountDialog copies the shared state under mu and brings texts and
 * enabled buttons in line with it. Code that changes acct, acctErrMsg or acctBusy here does so
 * under mu, releases it and then calls refreshAccountDialog, which locks mu itself. The main
 * window is disabled while the Account window is open, and closeAccount enables it again. The
 * Devices window shares this window procedure.
 */
#include "cmd/tamrel-winclient/gui/gui_account_window.h"

#include <array>
#include <mutex>
#include <string>

#include "cmd/tamrel-winclient/build_id.h"
#include "cmd/tamrel-winclient/clientcore/browser.h"
#include "cmd/tamrel-winclient/clientcore/builtin_settings.h"
#include "cmd/tamrel-winclient/control/member_credentials.h"
#include "cmd/tamrel-winclient/gui/gui_account_tasks.h"
#include "cmd/tamrel-winclient/gui/gui_devices_window.h"
#include "cmd/tamrel-winclient/gui/gui_dialog_controls.h"
#include "cmd/tamrel-winclient/gui/gui_dialog_task.h"
#include "cmd/tamrel-winclient/gui/gui_points_window.h"
#include "cmd/tamrel-winclient/gui/gui_referral_window.h"
#include "cmd/tamrel-winclient/gui/gui_win32.h"
#include "cmd/tamrel-winclient/gui/gui_win32_helpers.h"

namespace tamrel::winclient {

namespace {

using platform::DWORD;

std::string accountTitle() { return displayText("Account", "帳戶"); }

// Each place is an id, then x, y, width and height. Full-width controls run from 24 to 356; the
// paired buttons cover 24 to 180 and 200 to 356, so both right edges line up.
constexpr dialogControlPlace formEmailLabel{idAcctLblEmail, 24, 18, 332, 22};
constexpr dialogControlPlace formEmail{idAcctEmail, 24, 42, 332, 28};
constexpr dialogControlPlace formPasswordLabel{idAcctLblPW, 24, 82, 332, 22};
constexpr dialogControlPlace formPassword{idAcctPW, 24, 106, 332, 28};
constexpr dialogControlPlace formError{idAcctErr, 24, 142, 332, 44};
constexpr std::array<dialogControlPlace, 3> formButtons{{
    {idAcctSignIn, 24, 196, 156, 40},
    {idAcctRegister, 200, 196, 156, 40},
    {idAcctClose, 24, 246, 332, 36},
}};

// The summary's lines, filled by refreshAccountDialog but for the e-mail.
constexpr std::array<dialogControlPlace, 6> summaryLines{{
    {idAcctInfoTier, 24, 46, 332, 24},
    {idAcctInfoQuota, 24, 74, 332, 24},
    {idAcctInfoSub, 24, 102, 332, 24},
    {idAcctInfoTraffic, 24, 130, 332, 24},
    {idAcctInfoDed, 24, 158, 332, 24},
    {idAcctInfoBW, 24, 186, 332, 24},
}};
constexpr dialogControlPlace summaryEmail{idAcctInfoEmail, 24, 18, 332, 24};
// Uses the same id as formError. One window holds just one of the two layouts, so
// refreshAccountDialog can set the error text without knowing which.
constexpr dialogControlPlace summaryError{idAcctErr, 24, 214, 332, 44};
constexpr std::array<dialogControlPlace, 7> summaryButtons{{
    {idAcctRenew, 24, 262, 156, 36},
    {idAcctClaim, 200, 262, 156, 36},
    {idAcctPoints, 24, 306, 156, 36},
    {idAcctReferral, 200, 306, 156, 36},
    {idAcctDevices, 24, 350, 156, 36},
    {idAcctSignOut, 200, 350, 156, 36},
    {idAcctClose, 24, 394, 332, 36},
}};

void addLabel(guiApp& app, HWND window, const dialogControlPlace& place, std::string_view label) {
  addDialogControl(app, window, "STATIC", label, dialogStaticStyle, place, app.fontBody, "账户标签");
}

void addEdit(guiApp& app, HWND window, const dialogControlPlace& place, DWORD extraStyle) {
  addDialogControl(app, window, "EDIT", "", dialogEditStyle | extraStyle, place, app.fontBody, "账户输入框");
}

template <std::size_t N>
void addButtons(guiApp& app, HWND window, const std::array<dialogControlPlace, N>& buttons) {
  // The buttons are created without text or font; the claim button's label, for one, is worked out
  // when it is painted.
  for (const dialogControlPlace& place : buttons) {
    addDialogControl(app, window, "BUTTON", "", dialogButtonStyle, place, nullptr, "账户按钮");
  }
}

void addErrorLine(guiApp& app, HWND window, const dialogControlPlace& place) {
  // Uses app.hwndAcctErr, the handle accountWndProc later passes on to have this line coloured.
  addDialogErrorLine(app, window, place, app.hwndAcctErr);
}

// 42 pixels (scaled) above the window's scaled bottom; fails silently.
void addVersionLine(guiApp& app, HWND window, int windowHeight) {
  // windowHeight has been scaled by openAccount, so only the offset of 42 is scaled here; scaling
  // the height again would push the line out of the window.
  auto version = createWindow(0, "STATIC", displayText("Version ", "版本 ") + buildID, dialogStaticStyle, scaled(24),
                              windowHeight - scaled(42), scaled(332), scaled(20), window, idAcctVersion);
  if (!version) return;
  // This control is made directly with createWindow, so its entry under window and id is added by
  // hand.
  app.ctrls[{window, idAcctVersion}] = *version;
  win::SendMessageW(*version, platform::WM_SETFONT, reinterpret_cast<WPARAM>(app.fontSmall), platform::TRUE);
}

void createSignedOut(guiApp& app, HWND window, int windowHeight) {
  addLabel(app, window, formEmailLabel, displayText("Email", "電子郵件"));
  addEdit(app, window, formEmail, 0);
  addLabel(app, window, formPasswordLabel, displayText("Password", "密碼"));
  addEdit(app, window, formPassword, platform::ES_PASSWORD);
  addErrorLine(app, window, formError);
  addButtons(app, window, formButtons);
  addVersionLine(app, window, windowHeight);
}

// The e-mail is written once, here, and the layout does not change afterwards. That is why sign-in
// and sign-out post wmAppAccountClose instead of just refreshing the open window.
void createSignedIn(guiApp& app, HWND window, const accountView& view, int windowHeight) {
  addLabel(app, window, summaryEmail, displayText("Signed in: ", "已登入：") + view.Email);
  for (const dialogControlPlace& place : summaryLines) addLabel(app, window, place, "");
  addErrorLine(app, window, summaryError);
  addButtons(app, window, summaryButtons);
  addVersionLine(app, window, windowHeight);
}

void renew(guiApp& app) {
  base::Error failed = openBrowser(builtinValue(builtinSetting::legalPageBase) + purchasePagePath);
  // An opened browser needs no feedback in the window; the rest handles the failure.
  if (!failed) return;
  {
    std::lock_guard lock(app.mu);
    app.acctErrMsg = displayText("Could not open the browser. Please open the legal page from the site.",
                                 "無法打開瀏覽器。請從官網打開法律頁面。");
  }
  refreshAccountDialog(app);
}

}  // namespace

void openAccount(guiApp& app) {
  // One Account window at a time: a second request brings the focus to the open one.
  if (app.hwndAcct != nullptr) {
    win::SetFocus(app.hwndAcct);
    return;
  }
  // Height, layout and first focus all follow this one copy, so they agree even if a task replaces
  // app.acct while the window is being built.
  accountView view;
  {
    std::lock_guard lock(app.mu);
    view = app.acct;
  }
  const std::string title = accountTitle();
  const int width = scaled(accountWindowW);
  const int height = scaled(view.SignedIn ? accountSignedInH : accountSignedOutH);
  auto window = createDialogWindow(accountWindowClass, title, width, height, app.hwnd);
  // Returns before hwndAcct is set and before the main window is disabled, so a failure leaves the
  // application usable.
  if (!window) {
    messageBox(app.hwnd, title, "CreateWindow failed: " + window.error().Message());
    return;
  }
  app.hwndAcct = *window;
  if (app.hwnd != nullptr) win::EnableWindow(app.hwnd, platform::FALSE);
  if (view.SignedIn) {
    createSignedIn(app, app.hwndAcct, view, height);
  } else {
    createSignedOut(app, app.hwndAcct, height);
  }
  win::ShowWindow(app.hwndAcct, platform::SW_SHOW);
  win::UpdateWindow(app.hwndAcct);
  if (!view.SignedIn) {
    if (HWND email = app.control(app.hwndAcct, idAcctEmail)) win::SetFocus(email);
  }
  refreshAccountDialog(app);
  // acct is read again because a task may have finished since the copy was taken. A signed-in view
  // without a quota and without a failure has not been fetched yet, for example right after
  // signing in.
  bool fetch;
  {
    std::lock_guard lock(app.mu);
    // After a failed fetch the window shows the failure and leaves the
    // retry to the user.
    fetch = view.SignedIn && !app.acct.QuotaOK && !app.acct.FetchErr;
  }
  // Must run outside the lock above, since refreshAccountAsync takes mu through takeBusy.
  if (fetch) refreshAccountAsync(app);
}

void closeAccount(guiApp& app) {
  // The Devices window is closed along with this one.
  closeDevices(app);
  destroyDialogWindow(app, app.hwndAcct, app.hwndAcctErr);
  if (app.hwnd != nullptr) {
    // Undoes the disabling in openAccount; without it the main window would take no more input.
    win::EnableWindow(app.hwnd, platform::TRUE);
    win::SetFocus(app.hwnd);
  }
}

void refreshAccountDialog(guiApp& app) {
  const HWND window = app.hwndAcct;
  // Tasks can finish after the window was closed, so having no window is a normal case.
  if (window == nullptr) return;
  accountView view;
  bool busy;
  std::string errorLine;
  {
    // Copies under the lock and updates the controls after it, so mu is not held while window
    // calls run, which can re-enter accountWndProc.
    std::lock_guard lock(app.mu);
    view = app.acct;
    busy = app.acctBusy;
    errorLine = app.acctErrMsg;
  }
  std::string quotaLine;
  // A failure outranks a quota. With neither, the line stays empty, as it does before the first
  // fetch.
  if (view.FetchErr) {
    quotaLine = displayText("Quota unavailable (network or sign-in), retry later.",
                            "配額暫不可用（網路或登入狀態），請稍後重試。");
  } else if (view.QuotaOK) {
    quotaLine = accountQuotaLine(view.QuotaUsed, view.QuotaDaily);
  }
  const std::string subscriptionLine =
      view.QuotaOK && !view.SubState.empty() ? displayText("Subscription: ", "訂閱：") + view.SubState : std::string();
  // The same calls serve both layouts, although the sign-in form was created without these summary
  // lines.
  setControlText(app, window, idAcctInfoQuota, quotaLine);
  setControlText(app, window, idAcctInfoSub, subscriptionLine);
  setControlText(app, window, idAcctInfoTier, view.TierLine);
  setControlText(app, window, idAcctInfoTraffic, view.TrafficLine);
  setControlText(app, window, idAcctInfoDed, view.DedicatedLine);
  setControlText(app, window, idAcctInfoBW, view.DedicatedBWLine);
  setControlText(app, window, idAcctErr, errorLine);

  // These three depend on the busy flag alone; the group below needs a signed-in member as well,
  // and the claim also an available quota.
  for (int id : {idAcctSignIn, idAcctRegister, idAcctSignOut}) enableControl(app, window, id, !busy);
  for (int id : {idAcctPoints, idAcctReferral, idAcctRenew, idAcctDevices}) {
    enableControl(app, window, id, !busy && view.SignedIn);
  }
  enableControl(app, window, idAcctClaim, !busy && view.SignedIn && view.ClaimState == claimAvailable);
  // Close stays usable during a task: the tasks hold no window handle and write their results into
  // app.
  enableControl(app, window, idAcctClose, true);
  // The claim button's label follows ClaimState at its next paint.
  if (HWND claim = app.control(window, idAcctClaim)) win::InvalidateRect(claim, nullptr, platform::TRUE);
}

void acctSubmit(guiApp& app, bool registration) {
  {
    std::lock_guard lock(app.mu);
    // An early look, so that a click during a running task neither validates the input nor
    // replaces the error message.
    if (app.acctBusy) return;
  }
  const HWND emailBox = app.control(app.hwndAcct, idAcctEmail);
  const HWND passwordBox = app.control(app.hwndAcct, idAcctPW);
  // A missing box counts as empty text and is left to validateCredentials to judge.
  std::string email = emailBox != nullptr ? getText(emailBox) : std::string();
  std::string password = passwordBox != nullptr ? getText(passwordBox) : std::string();
  if (base::Error invalid = validateCredentials(email, password)) {
    {
      std::lock_guard lock(app.mu);
      app.acctErrMsg = failureMessage(invalid);
    }
    refreshAccountDialog(app);
    return;
  }
  std::string apiBase;
  {
    std::lock_guard lock(app.mu);
    // Checked again because mu was released while the boxes were read and validated. This check
    // and the setting below share one lock, which is what keeps a second task out.
    if (app.acctBusy) return;
    app.acctErrMsg.clear();
    // startSignIn relies on the flag being set here and clears it when its task ends.
    app.acctBusy = true;
    apiBase = app.cfg.APIBase;
  }
  // Disables the buttons before the task starts; the block above has released mu by then.
  refreshAccountDialog(app);
  startSignIn(app, std::move(apiBase), std::move(email), std::move(password), registration);
}

void onAcctCommand(guiApp& app, HWND, WPARAM first) {
  // The low word is the control's id. The notification code in the high word is ignored, so
  // messages from the edit boxes end up in the default case.
  switch (platform::LOWORD(first)) {
    case idAcctSignIn:
      acctSubmit(app, false);
      break;
    case idAcctRegister:
      acctSubmit(app, true);
      break;
    case idAcctSignOut:
      acctSignOut(app);
      break;
    case idAcctClose:
      closeAccount(app);
      break;
    case idAcctPoints:
      openPoints(app);
      break;
    case idAcctReferral:
      openReferral(app);
      break;
    case idAcctDevices:
      openDevices(app);
      break;
    case idAcctRenew:
      renew(app);
      break;
    case idAcctClaim:
      acctClaim(app);
      break;
    // The two idDev commands come from the Devices window. The window argument is not used to tell
    // the windows apart, so ids must differ between them.
    case idDevRefresh:
      devRefresh(app);
      break;
    case idDevClose:
      closeDevices(app);
      break;
    default:
      break;
  }
}

platform::LRESULT accountWndProc(HWND window, UINT message, WPARAM first, LPARAM second) {
  guiApp* app = globalApp.load();
  // Until the application record is set, messages get the default handling, since nothing below
  // works without it.
  if (app == nullptr) return win::DefWindowProcW(window, message, first, second);
  // Only the Account window's error line is drawn in the danger colour,
  // not the Devices window's.
  if (auto handled = dialogCommonMessage(*app, window, message, first, second, app->hwndAcctErr)) return *handled;
  switch (message) {
    case platform::WM_CLOSE:
      // Both branches return 0 and keep WM_CLOSE from DefWindowProcW, which would destroy the
      // window directly and skip the clean-up, such as enabling the main window again.
      if (window == app->hwndDevices) {
        closeDevices(*app);
      } else {
        closeAccount(*app);
      }
      return 0;
    case platform::WM_COMMAND:
      onAcctCommand(*app, window, first);
      return 0;
    default:
      return win::DefWindowProcW(window, message, first, second);
  }
}

}  // namespace tamrel::winclient
