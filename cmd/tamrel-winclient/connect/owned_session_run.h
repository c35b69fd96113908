// The pieces of one owned session run that its set-up, publication, monitor
// and teardown share. Internal to the connect room.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "cmd/tamrel-winclient/connect/owned_device.h"
#include "cmd/tamrel-winclient/connect/owned_session_tuning.h"
#include "cmd/tamrel-winclient/winnet/adapter_snapshot.h"
#include "cmd/tamrel-winclient/winnet/runtime.h"
#include "cmd/tamrel-winclient/winnet/split_material.h"
#include "splitrule/dns_resolver.h"
#include "splitrule/route_gate.h"

namespace tamrel::winclient {

// The monitor's phase as the diagnostic shows it.
enum winNetworkMonitorPhase : std::uint32_t { winMonitorIdle = 0, winMonitorNetwork = 1, winMonitorRoutes = 2 };

// The session's DNS policy is the bridge's.
class bridgeDNSPolicy final : public sessionDNSPolicy {
 public:
  explicit bridgeDNSPolicy(bridge::Bridge& bridge) : bridge_(bridge) {}
  std::string DNSPolicyJSON() const override { return bridge_.DNSPolicyJSON(); }
  void ResetDNSPolicy() override { bridge_.ResetDNSPolicy(); }
  bool SetDNSPolicy(std::string_view text) override { return bridge_.SetDNSPolicy(text); }

 private:
  bridge::Bridge& bridge_;
};

// Ticks every period from its start; a tick missed while the waiter was
// busy is not made up. One waiter at a time.
class winSessionTicker {
 public:
  explicit winSessionTicker(std::chrono::nanoseconds period);
  // Waits for the next tick; false when deadline or a stop came first.
  bool waitNext(std::chrono::steady_clock::time_point deadline, std::stop_token stop = {});

 private:
  const std::chrono::nanoseconds period_;
  std::chrono::steady_clock::time_point next_;
};

// Waits until deadline; false when stop came first.
bool waitUntil(std::chrono::steady_clock::time_point deadline, std::stop_token stop);

// The route-sync lock and its closed mark. Shared with the installed
// applier: the route gate may still be running a copy of it after the
// session removed it, and that copy must find the lock alive and closed.
struct winRouteSync {
  std::mutex lock;
  std::atomic<bool> closed{false};
};

struct ownedWinSessionRun {
  ownedWinSessionRun(ownedSessionInputs inputs, const ownedSessionTuning& tuning);

  // Set-up steps 1 to 9; on failure everything is released, nothing of the
  // network was changed.
  base::Error prepare();
  // The rest of the run and its teardown.
  base::Error runAndRestore();

  base::Error configureAndRun();
  base::Error runCommand(const wintun::SetupCommand& command);
  base::Error identityCheck();
  base::Error budgetCheck() const;
  base::Error bridgeCheck(const bridge::Stats& stats);
  base::Error attach(std::shared_ptr<tun::Device> stack);
  // The device release; it owns what it closes, since a release that
  // outlasts its budget outlives this run.
  winReleaseOperation releaseOperation();
  bool stopRequested();
  bool signalWaiting() { return in.signals.take().has_value(); }
  void installApplier();
  void removeApplier();

  base::Error publish(bool blocking);
  void startTasks();
  void endTasks();
  void fail(base::Error err);
  void statisticsTask(std::stop_token stop);
  void monitorTask(std::stop_token stop);
  void monitorLoop(std::stop_token stop);

  base::Error teardown(base::Error err);

  ownedSessionInputs in;
  const ownedSessionTuning tuning;
  const std::vector<std::string> routes;  // the configured ones
  const bool takesDefault;
  std::shared_ptr<wintun::Adapter> adapter;  // taken over from in
  std::shared_ptr<winDataPlaneCounters> counts;
  std::shared_ptr<ownedWinDevice> device;
  adapterRecoverySnapshot snapshot;
  winRuntime rt;
  std::int64_t metric = 0;
  std::shared_ptr<winRouteSync> routeSync = std::make_shared<winRouteSync>();
  std::atomic<std::uint32_t> monitorPhase{winMonitorIdle};
  std::shared_ptr<splitrule::DNSResolver> resolver;
  std::optional<std::vector<std::string>> dnsLockTargets;
  bridgeDNSPolicy policy;
  splitrule::RouteApplier applier;
  winSessionTicker ticker;

  winFailureChannel failures;
  std::once_flag failureOnce;
  std::stop_source stop;  // the stop channel of the two tasks
  std::thread statistics;
  std::thread monitor;
  // Written by the monitor only, read once both tasks are joined.
  base::Error monitorNetworkErr;
};

}  // namespace tamrel::winclient
