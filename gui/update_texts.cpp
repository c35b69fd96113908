/*
 * Builds each user text of the update flow by handing an English and a Chinese literal to pickText
 * and returning the chosen QString. No text is cached, so the pick is made anew at each call, and
 * a caller that keeps a returned string keeps the language it was picked in. The helper run stores
 * or returns the failure texts as its error. Only the offer takes arguments.
 */
#include "gui/update_texts.h"

#include "gui/display_language.h"

namespace tamr {

// Also given when the helper is a symbolic link, or when the location status is neither standard
// nor elsewhere, so it does not prove that the file is absent.
QString updateHelperMissingText() {
  return pickText("The bundled update helper could not be found.", "找不到隨 Tamrel 安裝的更新元件。");
}
// The cap is inclusive: with 16000 bytes held, a chunk of 384 still fits, while one of 385 is
// dropped, stores this text and kills the helper.
QString updateOversizedText() {
  return pickText("The update helper returned an oversized response.", "更新元件回應超出限制。");
}
QString updateTimedOutText() {
  return pickText("The update operation timed out. Nothing was installed.", "更新作業逾時，未執行安裝。");
}
// Covers a failed start, a crash and a non-zero exit code. A limit that was hit first keeps its
// own text, although the kill ends the process abnormally too.
QString updateHelperFailedText() {
  return pickText("The bundled update helper could not complete the operation.", "隨附的更新元件未能完成作業。");
}
// Also the answer to a well-formed reply whose "ok" is false.
QString updateInvalidResponseText() {
  return pickText("The update helper returned an invalid response.", "更新元件回應格式有誤。");
}
QString updateUnverifiedText() { return pickText("Could not verify update information.", "無法確認更新資訊。"); }
QString noUpdateText() { return pickText("No update is available.", "目前沒有可用更新。"); }
QString stagedBuildMismatchText() {
  return pickText("The verified download did not match the offered build.", "已驗證的下載與所提示的版本不符。");
}
// Returned before any process is created. Adjacent literals are joined without a separator, so the
// space that ends a piece has to stay, in the Chinese "Program " as well.
QString migrationText() {
  return pickText(
      "The new installer cannot update Tamrel in its registered location. Keep your current installation and "
      "settings, and contact Tamrel support to arrange a migration to Program Files\\Tamrel. Do not uninstall or "
      "move Tamrel first.",
      "新安裝程式無法在 Tamrel 的登記位置直接更新。請保留現有安裝與設定，聯絡 Tamrel 支援安排移轉至 Program "
      "Files\\Tamrel。請勿先解除安裝或自行移動 Tamrel。");
}

QString installerUnboundText() {
  return pickText("Could not bind the installer to the verified download. Nothing was installed.",
                  "無法確認安裝程式與已驗證下載一致，未執行安裝。");
}
QString restorationUnconfirmedText() {
  return pickText("Network restoration could not be confirmed. Disconnect Tamrel and retry the update.",
                  "無法確認網路已還原，請先中斷 Tamrel，再重試更新。");
}
QString systemDirectoryUnverifiedText() {
  return pickText("Could not verify the Windows system directory. Nothing was installed.",
                  "無法確認 Windows 系統目錄，未執行安裝。");
}
QString installerStartUnconfirmedText() {
  return pickText("Windows did not confirm starting the installer. Tamrel will stay open.",
                  "Windows 未確認安裝程式已啟動，Tamrel 將保持開啟。");
}
QString elevationCancelledText() {
  return pickText("Windows approval was cancelled. Tamrel was not updated.", "已取消 Windows 授權，Tamrel 未更新。");
}
QString verificationTimedOutText() {
  return pickText("Installer verification timed out. Nothing was installed.", "安裝程式驗證逾時，未執行安裝。");
}

// The language is picked first and the build filled in afterwards, so both literals of a pair need
// their %1. Build "1234567890123" gives "Tamrel update 1234567890123 is available." The build is
// inserted as passed; its form is not checked here.
QString updateOfferText(bool force, const QString& build) {
  if (force) {
    return pickText("Tamrel requires update %1. Installation needs network restoration and Windows approval.",
                    "Tamrel 需要更新至 %1。安裝前須確認網路已還原並取得 Windows 授權。")
        .arg(build);
  }
  // This sentence names the choices in the words of installNowText and laterText; a new wording
  // there has to be repeated here, in both languages.
  return pickText("Tamrel update %1 is available. Install now or choose Later.", "Tamrel 已有更新 %1。可立即安裝或選擇稍後。")
      .arg(build);
}
QString updateBlockedText() {
  return pickText(
      "Tamrel has not confirmed network restoration. Disconnect Tamrel, wait for confirmation, then retry the update.",
      "Tamrel 尚未確認網路已還原。請先中斷 Tamrel，等待確認後再重試更新。");
}

QString updateTitle() { return pickText("Tamrel update", "Tamrel 更新"); }
QString migrationTitle() { return pickText("Update requires migration", "更新需要移轉安裝"); }
QString updateBlockedTitle() { return pickText("Update blocked", "更新已暫停"); }
QString installNowText() { return pickText("Install now", "立即安裝"); }
QString laterText() { return pickText("Later", "稍後"); }
QString disconnectTamrelText() { return pickText("Disconnect Tamrel", "中斷 Tamrel"); }

QString verifyingUpdateText() { return pickText("Verifying update…", "正在驗證更新…"); }
// Same words as migrationTitle, but a separate text: changing one leaves the other as it is.
QString updateRequiresMigrationText() { return pickText("Update requires migration", "更新需要移轉安裝"); }
QString retryUpdateCheckText() { return pickText("Retry update check", "重試檢查更新"); }
QString updateAvailableText() { return pickText("Update available", "有可用更新"); }

}  // namespace tamr
