#include "cmd/tamrel-winclient/session/usage_settlement.h"

#include <string>

#include <nlohmann/json.hpp>

#include "base/bytes.h"
#include "base/text.h"
#include "cmd/tamrel-winclient/clientcore/api_base.h"
#include "cmd/tamrel-winclient/clientcore/logging.h"
#include "cmd/tamrel-winclient/clientcore/process_checks.h"
#include "cmd/tamrel-winclient/control/member_session.h"
#include "cmd/tamrel-winclient/control/member_sign_in.h"
#include "cmd/tamrel-winclient/session/lease_protection.h"

namespace tamrel::winclient {

const base::Error errWinUsageNotConfirmed = base::NewError("Windows 连接用量结算未获确认");

namespace {

bool confirmed(const nlohmann::json& data) {
  auto status = data.find("status");
  return status != data.end() && status->is_string() && status->get<std::string>() == "ok";
}

// The token given, else the one saved for base; empty when there is none.
std::string tokenFor(std::string_view stateDir, std::string_view base, std::string_view sessionToken) {
  std::string token(base::TrimSpace(sessionToken));
  if (!token.empty()) return token;
  auto saved = loadMemberSessionForAPI(stateDir, base);
  if (!saved || !*saved) return "";
  return std::string(base::TrimSpace((*saved)->Token));
}

// From StartedAt to UpdatedAt, whole seconds; an end that is missing or
// before the start counts as the start.
std::int64_t connectedSeconds(const WinRunState& state) {
  if (state.StartedAt == base::WallTime{}) return 0;
  base::WallTime end = state.UpdatedAt;
  if (end == base::WallTime{} || end < state.StartedAt) end = state.StartedAt;
  return std::chrono::duration_cast<std::chrono::seconds>(end - state.StartedAt).count();
}

// A record that does not name its control plane may hold a lease of any
// of them; reporting it to this one could settle a lease it never granted.
bool recordedForBase(const WinRunState& state, std::string_view base) {
  if (base::TrimSpace(state.APIBase).empty()) {
    logf("tamrel/winclient: 残留会话未记录控制面地址，不结算（继续网络归位）");
    return false;
  }
  if (!sameAPIBase(state.APIBase, base)) {
    logf("tamrel/winclient: 残留会话属于另一控制面，不在此结算（继续网络归位）");
    return false;
  }
  return true;
}

}  // namespace

base::Result<LeaseClient> usageReportClient(std::string_view base, std::string_view sessionToken,
                                            std::string_view identification) {
  auto client = NewLeaseClient(base, sessionToken, identification);
  if (!client) return client;
  client->HTTP.SetTimeout(settleRequestTimeout);
  return client;
}

base::Error reportConnectionUsage(const LeaseClient& client, std::int64_t connectedSeconds,
                                  std::string_view leaseRef) {
  const nlohmann::json body = {{"connected_seconds", connectedSeconds},
                               {"connection_lease_ref", std::string(leaseRef)}};
  auto data = client.postJSON(connectionUsagePath, body, false);
  if (!data) return data.error();
  if (!confirmed(*data)) return errWinUsageNotConfirmed;
  return {};
}

base::Error settleConnectionUsage(std::string_view base, std::string_view sessionToken,
                                  std::string_view identification, std::int64_t connectedSeconds,
                                  std::string_view leaseRef) {
  auto client = usageReportClient(base, sessionToken, identification);
  if (!client) return client.error();
  return reportConnectionUsage(*client, connectedSeconds, leaseRef);
}

bool recordedProcessAlive(const WinRunState& state) { return processAlive(state.PID); }

void settleResidualState(std::string_view stateDir, const WinRunState& state, std::string_view base,
                         std::string_view sessionToken, const ownerLivenessCheck& ownerAlive) {
  if (ownerAlive(state)) return;
  const std::string_view trimmedBase = base::TrimSpace(base);
  if (trimmedBase.empty()) return;
  if (!recordedForBase(state, trimmedBase)) return;
  const std::string token = tokenFor(stateDir, trimmedBase, sessionToken);
  if (token.empty()) return;

  const std::int64_t seconds = connectedSeconds(state);
  auto reference = residualWinLeaseRef(state, unprotectWinLease);
  if (!reference) {
    logf("tamrel/winclient: 无法验证残留结算引用；继续网络归位，不改为空租约结算");
    return;
  }
  if (seconds != 0 || !reference->empty()) {
    base::Error settled = settleConnectionUsage(trimmedBase, token, winclientAppVersion, seconds, *reference);
    if (settled) logf("tamrel/winclient: 残留会话结算未获确认（不阻断网络归位）");
  }
  base::Wipe(reference->data(), reference->size());
}

}  // namespace tamrel::winclient
