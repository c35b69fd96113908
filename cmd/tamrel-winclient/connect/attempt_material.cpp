// The lease road of an attempt: the control plane is asked for connection
// material, told the kind of link it is asked over, and bounded by what is
// left of the attempt's budget.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "cmd/tamrel-winclient/clientcore/address.h"
#include "cmd/tamrel-winclient/clientcore/fail_makers.h"
#include "cmd/tamrel-winclient/connect/attempt_steps.h"
#include "cmd/tamrel-winclient/control/member_sign_in.h"
#include "cmd/tamrel-winclient/connect/chain_attempt.h"
#include "cmd/tamrel-winclient/connect/link_type.h"
#include "cmd/tamrel-winclient/control/lease_client.h"
#include "cmd/tamrel-winclient/session/connect_failures.h"

namespace tamrel::winclient {

namespace {

classifiedError failMissingMaterial() {
  return classifiedError{
      .Kind = guiFailTunPermission,
      .Code = "config_error",
      .Detail = "缺少连接材料",
      .En = "Missing connection settings (node address or control-plane URL).",
      .Zh = "連線材料缺失（節點地址或控制面 URL）。",
  };
}

}  // namespace

base::Result<leaseRoadResult> takeLeaseRoad(const Config& config, attemptScope& scope) {
  auto fail = [&](base::Error err) { return base::Fail(finishFail(scope.machine, std::move(err), scope.sink)); };
  if (base::TrimSpace(config.APIBase).empty()) return fail(failMissingMaterial().AsError());
  if (base::Error err = attemptCheckpoint(scope.signals, scope.budget)) return base::Fail(err);

  auto client = NewLeaseClient(config.APIBase, config.SessionToken, winclientAppVersion);
  if (!client) return fail(client.error());
  const std::string link = detectLinkType();
  if (!link.empty()) client->ConnectionNetwork = nlohmann::json{{"type", link}, {"confidence", "low"}};

  const std::chrono::nanoseconds left = budgetLeft(scope.budget);
  if (left <= std::chrono::nanoseconds::zero()) return fail(failConnectTimeout().AsError());
  client->HTTP.SetTimeout(std::min<std::chrono::nanoseconds>(left, leaseRequestTimeout));

  auto granted = client->ConnectMaterial(true);
  if (!granted) return fail(granted.error());
  scope.diagnostic.markConnect(milestoneLeaseReceived);
  // Settled even when the attempt stops before the tunnel comes up.
  scope.settlement.setLeaseRef(granted->Material.LeaseRef);
  if (base::Error err = attemptCheckpoint(scope.signals, scope.budget)) return base::Fail(err);

  leaseRoadResult road{.merged = config.MergeLeaseMaterial(granted->Material),
                       .material = granted->Material,
                       .deviceRef = granted->ClientDeviceRef};
  const AddressResult server = NormalizeHostPortAddress(road.merged.Server);
  if (!server.Issue.empty()) return fail(failAddress(server.Issue, road.merged.Server).AsError());
  road.merged.Server = server.Value;
  return road;
}

}  // namespace tamrel::winclient
