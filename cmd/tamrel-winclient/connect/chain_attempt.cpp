#include "cmd/tamrel-winclient/connect/chain_attempt.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <span>

#include "base/text.h"
#include "bridge/connect_options.h"
#include "cmd/tamrel-winclient/account/privacy_acceptance.h"
#include "cmd/tamrel-winclient/clientcore/fail_makers.h"
#include "cmd/tamrel-winclient/clientcore/language.h"
#include "cmd/tamrel-winclient/clientcore/process_checks.h"
#include "cmd/tamrel-winclient/connect/attempt_dial.h"
#include "cmd/tamrel-winclient/connect/attempt_steps.h"
#include "cmd/tamrel-winclient/connect/attempt_update_check.h"
#include "cmd/tamrel-winclient/connect/owned_session.h"
#include "cmd/tamrel-winclient/connect/process_values.h"
#include "cmd/tamrel-winclient/connect/tunnel_address.h"
#include "cmd/tamrel-winclient/session/attempt_retry.h"
#include "cmd/tamrel-winclient/session/connect_errors.h"
#include "cmd/tamrel-winclient/session/connect_failures.h"
#include "cmd/tamrel-winclient/session/lease_renewal.h"
#include "cmd/tamrel-winclient/winnet/network_identity.h"
#include "cmd/tamrel-winclient/winnet/split_material.h"
#include "splitrule/dns_policy.h"
#include "transport/conn/tcp.h"
#include "wintun/adapter.h"

namespace tamrel::winclient {

namespace {

// A reachability nudge before the identity probe; its outcome is not used.
constexpr std::chrono::seconds preliminaryDialTimeout{1};
// The longest the attempt waits for its dial, whatever the budget.
constexpr std::chrono::seconds dialWaitCap{3600};

const base::Error errBootstrapWithoutCause = base::NewError("tamrel/wintun: 引导失败（无具体错误）");

classifiedError failTunnelDNSUnavailable() {
  return classifiedError{
      .Kind = guiFailTunPermission,
      .Code = "dns_tunnel_enforcement_unavailable",
      .Detail = "DNS 出口锁不可用（server DNS tunnel enforcement unavailable）：按 fail-closed 拒连",
      .En = "Connection refused: secure DNS tunnel enforcement is unavailable. Try again or reinstall Tamrel.",
      .Zh = "連線被拒絕：安全 DNS 隧道執行約束不可用。請重試或重新安裝 Tamrel。",
  };
}

constexpr std::string_view kAddressMismatchWarningEn =
    "WARNING: the explicit tunnel address differs from the server-assigned virtual IP; upstream packets will be "
    "dropped. Remove --address/config address to use the server-assigned IP.";
constexpr std::string_view kAddressMismatchWarningZh =
    "警告：顯式隧道位址與服務端分配虛擬 IP 不一致，上行將被丟棄。請移除 --address/設定位址以使用服務端分配位址。";

bool privacyAccepted() {
  auto acceptance = LoadPrivacyAcceptance(winStateDir());
  return acceptance && acceptance->has_value() && (*acceptance)->PrivacyPolicyAccepted;
}

// The session's DNS policy as the split material sees it.
class bridgeDNSPolicy final : public sessionDNSPolicy {
 public:
  explicit bridgeDNSPolicy(std::shared_ptr<bridge::Bridge> bridge) : bridge_(std::move(bridge)) {}
  std::string DNSPolicyJSON() const override { return bridge_->DNSPolicyJSON(); }
  void ResetDNSPolicy() override { bridge_->ResetDNSPolicy(); }
  bool SetDNSPolicy(std::string_view text) override { return bridge_->SetDNSPolicy(text); }

 private:
  std::shared_ptr<bridge::Bridge> bridge_;
};

// Runs on every way out of the attempt, in this order: the session's split
// material, the settlement, the split material without a session.
class attemptExit {
 public:
  explicit attemptExit(attemptSettlement& settlement) : settlement_(settlement) {}
  ~attemptExit() {
    if (sessionPolicy_) resetSplitMaterial({&*sessionPolicy_});
    settlement_.settle();
    resetSplitMaterial();
  }
  attemptExit(const attemptExit&) = delete;
  attemptExit& operator=(const attemptExit&) = delete;

  bridgeDNSPolicy& holdSessionPolicy(std::shared_ptr<bridge::Bridge> bridge) {
    return sessionPolicy_.emplace(std::move(bridge));
  }

 private:
  attemptSettlement& settlement_;
  std::optional<bridgeDNSPolicy> sessionPolicy_;
};

// What the attempt opened and has not handed over yet, closed in the order
// bridge, packet session, adapter.
struct openedDevices {
  std::optional<wintun::Adapter> adapter;
  std::unique_ptr<wintun::Session> session;
  std::shared_ptr<bridge::Bridge> bridge;

  void close() {
    if (bridge) base::IgnoreError(bridge->Stop(), "Stop always succeeds");
    bridge.reset();
    if (session) base::IgnoreError(session->Close(), "the attempt is already failing with its own error");
    session.reset();
    if (adapter) base::IgnoreError(adapter->Close(), "the attempt is already failing with its own error");
    adapter.reset();
  }
};

std::vector<bridge::ConnectOption> dialOptions(bool explicitServer, const std::vector<EntryCandidate>& candidates) {
  if (explicitServer) return {bridge::WithUserSelected()};
  if (candidates.empty()) return {};
  std::vector<bridge::EntryCandidate> copies;
  copies.reserve(candidates.size());
  for (const EntryCandidate& candidate : candidates) {
    copies.push_back({.Host = candidate.Host, .Port = candidate.Port, .Protocol = candidate.Protocol});
  }
  return {bridge::WithEntryCandidates(std::move(copies))};
}

void warnAddressMismatch() {
  const std::string_view line = langIsTraditionalChinese() ? kAddressMismatchWarningZh : kAddressMismatchWarningEn;
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace

base::Error attemptCheckpoint(winSignalChannel& signals, const attemptBudget& budget) {
  if (signals.take()) return errConnectCancelled;
  if (budget.expired()) return failConnectTimeout().AsError();
  return {};
}

std::chrono::nanoseconds budgetLeft(const attemptBudget& budget) { return budget.deadline - budget.clock->Now(); }

base::Error finishFail(wintun::Machine& machine, base::Error err, sessionSink& sink) {
  const wintun::Stage stage = machine.Stage();
  if (stage != wintun::StageStopped && stage != wintun::StageFailed) {
    machine.Fail(err ? err : errBootstrapWithoutCause);
  }
  sink.StageLine(machine.Stage());
  return err;
}

base::Error runChainAttempt(const Config& config, sessionSink& sink, winSignalChannel& signals,
                            const attemptBudget& budget, winDataPlaneDiagnostic& diagnostic) {
  if (!privacyAccepted()) return failPolicyRequired().AsError();
  if (base::Error err = attemptCheckpoint(signals, budget)) return err;

  wintun::Machine machine;
  attemptSettlement settlement(config, *budget.clock);
  attemptExit onExit(settlement);
  attemptScope scope{machine, sink, signals, budget, diagnostic, settlement};
  auto fail = [&](base::Error err) { return finishFail(machine, std::move(err), sink); };

  sink.Banner();
  if (std::string checkURL = updateCheckURL(); !checkURL.empty()) startUpdateCheck(std::move(checkURL));

  const bool explicitServer = !base::TrimSpace(config.Server).empty();
  Config merged = config;
  LeaseMaterial material;
  std::string deviceRef;
  if (!explicitServer) {
    auto road = takeLeaseRoad(config, scope);
    if (!road) return road.error();
    merged = std::move(road->merged);
    material = road->material;
    deviceRef = std::move(road->deviceRef);
  }

  if (base::Error err = machine.DriverLoaded()) return fail(err);
  if (!isElevated()) return fail(failAdminRequired("connect 需要管理员权限（netsh/route/Wintun）").AsError());

  networkIdentity physical;
  if (merged.Routes && !merged.Routes->empty()) {
    if (auto nudge = transport::DialTCPWithOptions(merged.Server, preliminaryDialTimeout)) {
      base::IgnoreError((*nudge)->Close(), "the connection only had to open");
    }
    auto identity = currentNetworkIdentity();
    if (!identity) return restoredRetry(errNetworkProbe);
    physical = std::move(*identity);
    diagnostic.markConnect(milestonePhysicalReady);
  }

  openedDevices opened;
  auto failOpened = [&](base::Error err) {
    opened.close();
    return fail(std::move(err));
  };
  auto adapter = wintun::OpenAdapter(merged.Adapter);
  if (!adapter) return fail(adapter.error());
  opened.adapter.emplace(std::move(*adapter));
  if (base::Error err = machine.AdapterReady(opened.adapter->Name())) return failOpened(err);
  auto session = opened.adapter->StartSession(0);
  if (!session) return failOpened(session.error());
  opened.session = std::move(*session);
  if (base::Error err = machine.SessionReady()) return failOpened(err);
  diagnostic.markConnect(milestoneWintunRingReady);

  sink.AdapterReady(opened.adapter->Name());
  sink.Connecting(merged.Server);

  const auto* pskBytes = reinterpret_cast<const std::uint8_t*>(merged.PSK.data());
  pendingDial dial = pendingDial::start(bridgeDial(merged.Server, std::span(pskBytes, merged.PSK.size()),
                                                   dialOptions(explicitServer, material.EntryCandidates)));
  const auto waitEnd =
      std::chrono::steady_clock::now() + std::min<std::chrono::nanoseconds>(budgetLeft(budget), dialWaitCap);
  std::optional<dialOutcome> outcome;
  while (!outcome) {
    const int ready = waitAnyReadable({signals.fd(), dial.fd()}, waitEnd);
    if (ready == 0) {
      if (!signals.take()) continue;
      opened.close();
      return errConnectCancelled;
    }
    if (ready < 0) return failOpened(failConnectTimeout().AsError());
    outcome = dial.take();
  }
  if (outcome->err) return failOpened(base::Wrap(outcome->err, "tamrel/winclient: 握手失败"));
  opened.bridge = std::move(outcome->b);

  diagnostic.markConnect(milestoneHandshakeReturned);
  bridgeDNSPolicy& sessionPolicy = onExit.holdSessionPolicy(opened.bridge);
  if (base::Error err = applySplitMaterial(sessionPolicy, material)) return failOpened(err);
  if (!explicitServer) {
    const std::vector<std::string> servers = splitrule::TunnelDNSServers(merged.DNS, opened.bridge->DNSPolicyJSON());
    if (!opened.bridge->RequireTunnelDNS(servers)) return failOpened(failTunnelDNSUnavailable().AsError());
  }
  settlement.markConnected();

  const bridge::Stats stats = opened.bridge->Stats();
  auto address = winTunnelAddress(explicitServer, merged.Address, stats.VirtualIP);
  if (!address) return failOpened(address.error());
  if (virtualIPMismatch(*address, stats.VirtualIP.IsValid() ? stats.VirtualIP.String() : "")) {
    if (material.PolicySession) return failOpened(failPolicyAddressMismatch().AsError());
    warnAddressMismatch();
  }

  return runOwnedWinSession(ownedSessionInputs{
      .config = std::move(merged),
      .sink = sink,
      .machine = machine,
      .bridge = std::move(opened.bridge),
      .adapter = std::move(*opened.adapter),
      .session = std::move(opened.session),
      .addressCIDR = std::move(*address),
      .physical = std::move(physical),
      .leaseRef = material.LeaseRef,
      .deviceRef = std::move(deviceRef),
      .renewal = leaseRenewalFor(material),
      .signals = signals,
      .budget = budget,
      .diagnostic = diagnostic,
  });
}

}  // namespace tamrel::winclient
