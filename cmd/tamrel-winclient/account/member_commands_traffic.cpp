#include <chrono>

#include <fmt/format.h>

#include "base/text.h"
#include "cmd/tamrel-winclient/account/command_output.h"
#include "cmd/tamrel-winclient/account/member_commands.h"
#include "cmd/tamrel-winclient/account/member_commands_text.h"
#include "cmd/tamrel-winclient/account/quota.h"
#include "cmd/tamrel-winclient/account/subscription_text.h"
#include "cmd/tamrel-winclient/clientcore/api_base.h"
#include "cmd/tamrel-winclient/clientcore/fail_makers.h"
#include "cmd/tamrel-winclient/clientcore/logging.h"
#include "cmd/tamrel-winclient/clientcore/output.h"
#include "cmd/tamrel-winclient/session/run_state_store.h"
#include "cmd/tamrel-winclient/session/run_state_time.h"

namespace tamrel::winclient {

namespace {

std::string recordTime(base::WallTime time) {
  if (time == base::WallTime{}) return {};
  return formatWinStateTime(std::chrono::floor<std::chrono::seconds>(time));
}

std::string trafficLines(const trafficLocal& local, bool signedIn, const std::optional<quotaData>& quota) {
  std::string text = fmt::format("{}: {}\n", inLanguage("state", "狀態"), trafficStateText(local));
  text += fmt::format("  {}: {}  {}: {}\n", inLanguage("bytes out", "上傳位元組"), local.BytesOut,
                      inLanguage("bytes in", "下載位元組"), local.BytesIn);
  if (!signedIn) return text + fmt::format("{}\n", inLanguage("sign in for quota", "登入以查看配額"));
  if (!quota) return text;
  text += fmt::format("  {}: {}\n", inLanguage("tier", "檔位"), valueOrDash(quota->EffectiveTier));
  text += fmt::format("  {}: {}  {}: {}\n", inLanguage("daily quota (s)", "每日配額（秒）"), quota->DailyQuotaSeconds,
                      inLanguage("used (s)", "已用（秒）"), quota->TodayUsedSeconds);
  text += fmt::format("  {}: {}\n", inLanguage("subscription", "訂閱"), valueOrDash(subscriptionStateText(*quota)));
  return text;
}

}  // namespace

trafficLocal trafficLocalData(std::string_view stateDir) {
  auto loaded = LoadWinRunState(stateDir);
  if (!loaded || !*loaded) return {};
  const WinRunState& record = **loaded;
  return trafficLocal{.Running = recordedOwnerRunning(record),
                      .State = record.State,
                      .SessionID = record.SessionID,
                      .BytesIn = record.BytesIn,
                      .BytesOut = record.BytesOut,
                      .StartedAt = recordTime(record.StartedAt),
                      .UpdatedAt = recordTime(record.UpdatedAt)};
}

std::string trafficStateText(const trafficLocal& local) {
  if (local.Running) return std::string(inLanguage("running", "運行中"));
  if (local.State.empty() || local.State == "stopped") return std::string(inLanguage("not running", "未運行"));
  return staleStateText();
}

std::string staleStateText() {
  return std::string(inLanguage("stale state (process gone), run disconnect to clean",
                                "狀態殘留（進程已不在），請執行 disconnect 清理"));
}

base::Error runTraffic(std::string_view apiBase, std::string_view stateDir, bool wantJSON, std::FILE* out) {
  trafficLocal local = trafficLocalData(stateDir);
  auto session = loadMemberSessionForAPI(stateDir, effectiveAPIBase(apiBase));
  if (!session) return failInternal(session.error().Message()).AsError();
  const bool signedIn = session->has_value();

  nlohmann::json data = {{"local", local}, {"signed_in", signedIn}};
  std::optional<quotaData> quota;
  if (signedIn && !base::TrimSpace(apiBase).empty()) {
    auto replies = fetchQuotaRaw(apiBase, **session);
    if (!replies) return replies.error();
    quota = buildQuotaData(replies->Membership, replies->FreeClaims);
    data["membership"] = replies->Membership;
    data["free_claims"] = replies->FreeClaims;
    data["quota"] = *quota;
  } else if (signedIn) {
    logf("tamrel/winclient: 未配置 api-base，远端配额跳过（本地照常）");
  }

  if (!wantJSON) return writeOutput(out, trafficLines(local, signedIn, quota));
  emitJSON(out, data);
  return {};
}

}  // namespace tamrel::winclient
