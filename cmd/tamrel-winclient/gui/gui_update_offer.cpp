#include "cmd/tamrel-winclient/gui/gui_update_offer.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "bridge/crash_report.h"
#include "bridge/update_check.h"
#include "cmd/tamrel-winclient/build_id.h"
#include "cmd/tamrel-winclient/clientcore/builtin_settings.h"
#include "cmd/tamrel-winclient/clientcore/fail_makers.h"
#include "cmd/tamrel-winclient/clientcore/logging.h"
#include "cmd/tamrel-winclient/connect/attempt_update_check.h"
#include "cmd/tamrel-winclient/connect/process_values.h"
#include "cmd/tamrel-winclient/gui/gui_app_messages.h"
#include "cmd/tamrel-winclient/gui/gui_connect.h"
#include "cmd/tamrel-winclient/gui/gui_dialog_task.h"
#include "cmd/tamrel-winclient/gui/gui_main_window.h"
#include "cmd/tamrel-winclient/gui/gui_tasks.h"
#include "cmd/tamrel-winclient/gui/gui_win32.h"
#include "cmd/tamrel-winclient/gui/gui_win32_helpers.h"
#include "cmd/tamrel-winclient/updates/artifact_download.h"
#include "cmd/tamrel-winclient/updates/artifact_verify.h"
#include "cmd/tamrel-winclient/updates/installer_launch.h"
#include "platform/drive_paths.h"

namespace tamrel::winclient {

namespace {

void runStartUpCheck(guiApp& app, const std::string& checkURL) {
  auto reply = bridge::CheckForUpdate(checkURL, updatePlatform, buildID);
  if (!reply) {
    logf("tamrel/winclient: 更新检查失败：{}", reply.error().Message());
    return;
  }
  const updateOffer offer = decideUpdateOffer(buildID, *reply);
  logf("tamrel/winclient: 更新决策 {}（最新 {}）", offer.Reason, offer.LatestVersion);
  if (offer.Available) setUpdateOffer(app, offer);
}

classifiedError updateError(std::string code, std::string detail, std::string en, std::string zh) {
  return classifiedError{.Kind = guiFailUpdate,
                         .Code = std::move(code),
                         .Detail = std::move(detail),
                         .En = std::move(en),
                         .Zh = std::move(zh)};
}

base::Error downloadInto(const updateOffer& offer, std::string& path) {
  std::error_code noTemp;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(noTemp);
  if (noTemp) return base::NewError("temporary directory: " + noTemp.message());
  path = updateTempInstallerPath(temp.string(), offer.LatestVersion);
  return downloadUpdateArtifactWithClient(updateDownloadClient{.timeout = updateDownloadTimeout}, offer.URL, path,
                                          false);
}

void removeInstaller(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove(platform::HostPathOf(path), ignored);
}

void runUpdate(guiApp& app, const updateOffer& offer, const updateFinish& finish) {
  auto installer = runUpdateDownload(offer);
  if (!installer) {
    updateFailed(app, installer.error());
    return;
  }
  std::optional<guiSignal> sessionEnded;
  {
    std::lock_guard lock(app.mu);
    if (app.cancel) sessionEnded = app.sessionDone;
  }
  finish.teardown(app);
  // The session restores the network before it ends; the installer may
  // replace the program that does it.
  if (sessionEnded) sessionEnded->waitClosed();
  if (base::Error err = finish.launch(std::move(*installer))) {
    updateFailed(app, failInternal(err.Message()));
    return;
  }
  logf("tamrel/winclient: 更新安装包已启动（静默），退出当前版本");
  postToMainWindow(app, wmAppExit);
}

}  // namespace

void startUpdateCheck(guiApp& app) {
  std::string checkURL = updateCheckURL();
  if (checkURL.empty()) return;
  startGuiTask([&app, checkURL = std::move(checkURL)] {
    bridge::RecoverAndReport("panic", [&] { runStartUpCheck(app, checkURL); });
  });
}

void setUpdateOffer(guiApp& app, const updateOffer& offer) {
  {
    std::lock_guard lock(app.mu);
    if (app.updateBusy) return;
    app.offer = offer;
  }
  postToMainWindow(app, wmAppUpdate);
}

void dismissUpdateOffer(guiApp& app) {
  {
    std::lock_guard lock(app.mu);
    if (!app.updateBusy) app.offer = updateOffer{};
  }
  postToMainWindow(app, wmAppUpdate);
}

updateFinish systemUpdateFinish() {
  return {.teardown = [](guiApp& app) { teardownSession(app); },
          .launch = [](std::shared_ptr<heldInstaller> installer) {
            // The file stays held until the installer's run has ended.
            return launchInstaller(installer->heldPath(),
                                   [installer](const base::Result<platform::ProcessResult>&) {});
          }};
}

void onUpdateClicked(guiApp& app) { onUpdateClicked(app, systemUpdateFinish()); }

void onUpdateClicked(guiApp& app, updateFinish finish) {
  updateOffer offer;
  {
    std::lock_guard lock(app.mu);
    if (app.updateBusy || app.closing || !app.offer.Available) return;
    offer = app.offer;
    app.updateBusy = true;
  }
  if (app.hwnd != nullptr) {
    syncControls(app, app.hwnd);
    win::InvalidateRect(app.hwnd, nullptr, platform::TRUE);
  }
  startGuiTask([&app, offer = std::move(offer), finish = std::move(finish)] {
    bridge::RecoverAndReport("panic", [&] { runUpdate(app, offer, finish); });
  });
}

std::expected<std::shared_ptr<heldInstaller>, classifiedError> runUpdateDownload(const updateOffer& offer) {
  std::string path;
  if (base::Error err = downloadInto(offer, path)) {
    logf("tamrel/winclient: 更新下载失败: {}", err.Message());
    return std::unexpected(updateError("update_download_failed", err.Message(),
                                       "Could not download the update. Nothing was installed; please retry.",
                                       "無法下載更新。未安裝任何內容，請重試。"));
  }
  base::Error checkErr;
  auto held = heldInstaller::open(path);
  if (!held) {
    checkErr = held.error();
  } else {
    checkErr = verifyUpdateArtifactFile((*held)->heldPath(), offer.SHA256, offer.Signature,
                                        builtinValue(builtinSetting::updateSigningKey));
  }
  if (!checkErr) return std::move(*held);
  removeInstaller(path);
  logf("tamrel/winclient: 更新校验失败: {}", checkErr.Message());
  return std::unexpected(
      updateError("update_verify_failed", checkErr.Message(),
                  "Update verification failed (signature or checksum mismatch). Nothing was installed.",
                  "更新校驗失敗（簽名或校驗和不符）。未安裝任何內容。"));
}

void updateFailed(guiApp& app, const classifiedError& failure) {
  logf("tamrel/winclient: 更新失败: {}", failure.Error());
  {
    std::lock_guard lock(app.mu);
    app.updateBusy = false;
    app.updateFailure = failure;
  }
  postToMainWindow(app, wmAppUpdate);
}

void showUpdateFailure(guiApp& app) {
  std::optional<classifiedError> failure;
  {
    std::lock_guard lock(app.mu);
    failure = std::exchange(app.updateFailure, std::nullopt);
  }
  if (!failure) return;
  messageBox(app.hwnd, inDisplayLanguage("Update failed", "更新失敗"), failure->Message());
}

}  // namespace tamrel::winclient
