/*
 * Builds and runs the Settings dialog over the main window, with which it shares the guiApp state.
 * openSettings disables the main window and makes the controls; dlgWndProc then hands each button
 * press to its function. closeSettings has to end the dialog, since it is what enables the main
 * window again. Controls are looked up by id through app.hwndDlg, so that handle must be set while
 * they are in use. The error text and the API base are read and changed here under app.mu.
 */
#include "cmd/tamrel-winclient/gui/gui_settings_window.h"

#include <array>
#include <string>

#include "cmd/tamrel-winclient/account/account_deletion.h"
#include "cmd/tamrel-winclient/account/crash_preference.h"
#include "cmd/tamrel-winclient/account/legal_pages.h"
#include "cmd/tamrel-winclient/build_id.h"
#include "cmd/tamrel-winclient/clientcore/browser.h"
#include "cmd/tamrel-winclient/clientcore/logging.h"
#include "cmd/tamrel-winclient/connect/process_values.h"
#include "cmd/tamrel-winclient/gui/gui_dialog_controls.h"
#include "cmd/tamrel-winclient/gui/gui_dialog_task.h"
#include "cmd/tamrel-winclient/gui/gui_executable_path.h"
#include "cmd/tamrel-winclient/gui/gui_win32.h"
#include "cmd/tamrel-winclient/gui/gui_win32_helpers.h"

namespace tamrel::winclient {

namespace {

std::string settingsTitle() { return displayText("Settings", "環境設置"); }
std::string deleteAccountTitle() { return displayText("Delete Account", "刪除帳號"); }

// The owner-drawn buttons, in the order they are made; their labels come
// from the button painter at paint time.
constexpr std::array<dialogControlPlace, 7> ownerDrawnButtons{{
    {idDlgSave, 24, 106, 156, 40},
    {idDlgCancel, 200, 106, 156, 40},
    {idDlgDeleteAccount, 24, 156, 332, 36},
    {idDlgLegalPrivacy, 24, 202, 104, 32},
    {idDlgLegalTerms, 138, 202, 104, 32},
    {idDlgLegalRefund, 252, 202, 104, 32},
    {idDlgCrashToggle, 24, 242, 332, 32},
}};
// The rows share the same edges, 24 to 356 of the 380-wide window: the legal buttons cover 24-128,
// 138-242 and 252-356. The error line ends at 54 + 44 = 98, just above Save at 106, and the
// version line ends at 304 of 330. Moving one row means checking its neighbours.
constexpr dialogControlPlace autostartBox{idDlgAutostart, 24, 18, 332, 26};
constexpr dialogControlPlace errorLine{idDlgErr, 24, 54, 332, 44};
constexpr dialogControlPlace versionLine{idDlgVersion, 24, 284, 332, 20};

void createControls(guiApp& app, HWND dialog) {
  // BS_AUTOCHECKBOX flips the tick by itself on a click, so onDialogCommand has no case for this
  // box; Save asks it for its state.
  auto box = createDialogControl(app, dialog, "BUTTON", displayText("Start with Windows", "開機自動啟動"),
                                 dialogStaticStyle | platform::WS_TABSTOP | platform::BS_AUTOCHECKBOX, autostartBox,
                                 app.fontBody);
  if (box) {
    if (app.settings.Autostart) win::SendMessageW(*box, platform::BM_SETCHECK, platform::BST_CHECKED, 0);
  } else {
    // The window still opens without the box, as the other controls do not depend on it.
    logf("tamrel/winclient: 自启复选框建窗失败: {}", box.error().Message());
  }

  addDialogErrorLine(app, dialog, errorLine, app.hwndErrStatic);

  for (const dialogControlPlace& place : ownerDrawnButtons) {
    addDialogControl(app, dialog, "BUTTON", "", dialogButtonStyle, place, nullptr, "对话框按钮");
  }

  base::IgnoreError(createDialogControl(app, dialog, "STATIC", displayText("Version ", "版本 ") + buildID,
                                        dialogStaticStyle, versionLine, app.fontSmall),
                    "the window is whole without its version line");
}

void repaint(HWND window) {
  // The null test matters: InvalidateRect with a null window redraws all windows on the desktop.
  if (window != nullptr) win::InvalidateRect(window, nullptr, platform::TRUE);
}

void openLegalPage(std::string_view key) {
  // A key that the table of pages lacks does nothing.
  if (const legalPage* page = findLegalPage(key)) openLegalInBrowser(legalPageURL(*page));
}

void onDialogCommand(guiApp& app, platform::WPARAM first) {
  // WM_COMMAND carries the control's id in the low word; the notification code in the high word is
  // not looked at.
  switch (platform::LOWORD(first)) {
    case idDlgSave:
      dlgSave(app);
      break;
    case idDlgCancel:
      closeSettings(app);
      break;
    case idDlgDeleteAccount:
      dlgDeleteAccount(app);
      break;
    case idDlgLegalPrivacy:
      openLegalPage("privacy");
      break;
    case idDlgLegalTerms:
      openLegalPage("terms");
      break;
    case idDlgLegalRefund:
      openLegalPage("refund");
      break;
    case idDlgCrashToggle:
      dlgCrashToggle(app);
      break;
    default:
      break;
  }
}

}  // namespace

void openSettings(guiApp& app) {
  if (app.hwndDlg != nullptr) {
    win::SetFocus(app.hwndDlg);
    return;
  }
  const std::string title = settingsTitle();
  const int width = scaled(settingsWindowW);
  const int height = scaled(settingsWindowH);
  auto dialog = createDialogWindow(settingsWindowClass, title, width, height, app.hwnd);
  if (!dialog) {
    // Nothing has been changed yet, so the main window stays enabled and hwndDlg stays null, and a
    // later call can try again.
    messageBox(app.hwnd, title, "CreateWindow failed: " + dialog.error().Message());
    return;
  }
  // Stored before the controls are made and looked up; it is also what makes a second openSettings
  // only move the focus.
  app.hwndDlg = *dialog;
  {
    std::lock_guard lock(app.mu);
    // Clears the message of an earlier failed Save, so the new window does not open with it.
    app.dlgErr.clear();
  }
  // Disabling the main window is what makes this one modal. It comes after the creation has
  // succeeded, or a failure would leave the user with no window that takes input.
  if (app.hwnd != nullptr) win::EnableWindow(app.hwnd, platform::FALSE);
  createControls(app, app.hwndDlg);
  win::ShowWindow(app.hwndDlg, platform::SW_SHOW);
  win::UpdateWindow(app.hwndDlg);
  if (HWND box = app.control(app.hwndDlg, idDlgAutostart)) win::SetFocus(box);
}

void closeSettings(guiApp& app) {
  destroyDialogWindow(app, app.hwndDlg, app.hwndErrStatic);
  if (app.hwnd != nullptr) {
    win::EnableWindow(app.hwnd, platform::TRUE);
    win::SetFocus(app.hwnd);
  }
}

autostartTarget systemAutostartTarget() {
  // Static because autostartTarget holds the store by reference, which must outlive this call.
  static registryAutostartStore registry;
  return {registry, runningExecutablePath};
}

void dlgSave(guiApp& app) { dlgSave(app, systemAutostartTarget()); }

void dlgSave(guiApp& app, const autostartTarget& target) {
  const HWND box = app.control(app.hwndDlg, idDlgAutostart);
  const bool checked = box != nullptr && win::SendMessageW(box, platform::BM_GETCHECK, 0, 0) == platform::BST_CHECKED;
  std::unique_lock lock(app.mu);
  bool written = false;
  // An unknown program path and a failed registry write both leave written false and share the
  // error path below; only the second is logged.
  if (std::optional<std::string> program = target.executablePath()) {
    base::Error err = applyAutostart(target.store, checked, *program);
    if (err) {
      logf("tamrel/winclient: 开机自启注册表写入失败: {}", err.Message());
    } else {
      written = true;
    }
  }
  if (!written) {
    app.dlgErr =
        displayText("Could not update the startup entry in the Windows registry. Retry, or clear “Start with Windows”.",
                    "無法寫入開機啟動的登錄項。請重試，或取消勾選「開機自動啟動」。");
    // Copied while the lock is held, so the text can be sent to the control after it is released.
    const std::string shown = app.dlgErr;
    lock.unlock();
    if (app.hwndErrStatic != nullptr) setText(app.hwndErrStatic, shown);
    repaint(app.hwndDlg);
    return;
  }
  // Recorded only once the registry has taken the change, so a failed Save leaves the stored
  // choice as it was.
  app.settings.Autostart = checked;
  // Released before the file is written and the window destroyed: destroying it sends messages
  // straight back into dlgWndProc on this same thread.
  lock.unlock();
  app.persistSettings();
  repaint(app.hwnd);
  closeSettings(app);
}

void dlgDeleteAccount(guiApp& app) {
  const std::string title = deleteAccountTitle();
  if (!messageBoxYesNo(app.hwndDlg, title,
                       deleteAccountConsequencesText() + "\r\n" + displayText("Continue?", "繼續？"))) {
    return;
  }
  if (!messageBoxYesNo(
          app.hwndDlg, title,
          displayText("This cannot be undone. Delete my account?", "此操作無法復原。確定刪除我的帳戶？"))) {
    return;
  }
  // Copied out so that the lock is not held while the deletion runs.
  std::string apiBase;
  {
    std::lock_guard lock(app.mu);
    apiBase = app.cfg.APIBase;
  }
  base::Result<std::string> status = performAccountDeletion(apiBase, winStateDir());
  // A failure leaves Settings open, so the user can try again from the same button.
  if (!status) {
    messageBox(app.hwndDlg, title, failureMessage(status.error()));
    return;
  }
  // Both outcomes close the window and differ only in wording: this status means the request was
  // accepted but is still to be completed, and any other successful status is shown as a finished
  // deletion.
  if (*status == accountDeletionRequested) {
    messageBox(app.hwndDlg, title,
               displayText("Deletion requested. Open items will be settled first; you have been signed out locally.",
                           "刪除申請已受理。未完成項目將先結清；本地已登出。"));
  } else {
    messageBox(app.hwndDlg, title,
               displayText("Account deleted. You have been signed out locally.", "帳戶已刪除，本地已登出。"));
  }
  closeSettings(app);
  repaint(app.hwnd);
}

void dlgCrashToggle(guiApp& app) {
  const std::string dir = winStateDir();
  // Asked for again at each click, so the switch turns around the saved preference and not a copy
  // held by the window.
  const bool enabled = crashReportingEnabled(dir);
  if (base::Error err = saveCrashReportingPrefs(dir, !enabled)) {
    messageBox(app.hwndDlg, displayText("Crash reporting", "崩潰報告"),
               displayText("Could not save the crash reporting setting. Free up disk space and try again.",
                           "無法儲存崩潰報告設定。請釋放磁碟空間後重試。"));
    return;
  }
  // The button's label is drawn at paint time, so the new state shows only after a repaint.
  repaint(app.control(app.hwndDlg, idDlgCrashToggle));
}

void openLegalInBrowser(std::string_view url) {
  if (base::Error err = openBrowser(url)) {
    // Shown without an owner window, since this function takes no guiApp and so does not depend on
    // Settings being open.
    messageBox(nullptr, displayText("Legal links", "法律連結"),
               displayText("Could not open the browser. Please open the legal page from the site.",
                           "無法打開瀏覽器。請從官網打開法律頁面。"));
  }
}

platform::LRESULT dlgWndProc(HWND window, UINT message, WPARAM first, LPARAM second) {
  guiApp* app = globalApp.load();
  // Messages can arrive while no app is set; they then get the default handling.
  if (app == nullptr) return win::DefWindowProcW(window, message, first, second);
  // The handling shared by the dialogs goes first, and the cases below see only what it leaves
  // unanswered.
  if (auto handled = dialogCommonMessage(*app, window, message, first, second, app->hwndErrStatic)) return *handled;
  switch (message) {
    case platform::WM_CLOSE:
      // Returning 0 keeps DefWindowProcW from destroying the window itself, which would skip
      // closeSettings and leave the main window disabled.
      closeSettings(*app);
      return 0;
    case platform::WM_COMMAND:
      onDialogCommand(*app, first);
      return 0;
    case platform::WM_CTLCOLORBTN:
      // The start-up check box's text.
      return dialogStaticColours(*app, reinterpret_cast<platform::HDC>(first), false);
    default:
      return win::DefWindowProcW(window, message, first, second);
  }
}

}  // namespace tamrel::winclient
