#include "cmd/tamrel-winclient/connect/attempt_update_check.h"

#include "bridge/crash_report.h"
#include "bridge/update_check.h"
#include "cmd/tamrel-winclient/build_id.h"
#include "cmd/tamrel-winclient/clientcore/logging.h"
#include "cmd/tamrel-winclient/connect/lingering_tasks.h"
#include "cmd/tamrel-winclient/connect/process_values.h"
#include "cmd/tamrel-winclient/updates/update_offer.h"

namespace tamrel::winclient {

void runUpdateCheck(const std::string& checkURL) {
  auto info = bridge::CheckForUpdate(checkURL, updatePlatform, buildID);
  if (!info) {
    logf("tamrel/winclient: 更新检查失败：{}", info.error().Message());
    return;
  }
  const updateOffer offer = decideUpdateOffer(buildID, *info);
  if (!offer.Available) {
    logf("tamrel/winclient: 已是最新（{}）", offer.Reason);
    return;
  }
  callUpdateNoticeHook(offer);
  logf("tamrel/winclient: 发现新版本 {}：{}", offer.LatestVersion, offer.URL);
}

void startUpdateCheck(std::string checkURL) {
  startLingeringTask([checkURL = std::move(checkURL)] {
    bridge::RecoverAndReport("panic", [&] { runUpdateCheck(checkURL); });
  });
}

}  // namespace tamrel::winclient
