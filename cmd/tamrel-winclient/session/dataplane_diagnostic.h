// The opt-in data-plane diagnostic of a connect run: with the file
// "dataplane-diagnostic.enabled" in the state directory, one JSON object in
// "dataplane-diagnostic.json" tells how far each attempt got, what the data
// plane did and why the attempt ended. It is for people; nothing reads it
// back, and nothing it does can affect the run.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "bridge/session.h"
#include "cmd/tamrel-winclient/session/bridge_snapshot.h"
#include "cmd/tamrel-winclient/session/win_dataplane_counters.h"

namespace tamrel::winclient {

inline constexpr std::string_view winDiagnosticEnableFileName = "dataplane-diagnostic.enabled";
inline constexpr std::string_view winDiagnosticFileName = "dataplane-diagnostic.json";

// The milestones of a connect attempt, in the order a successful one
// reaches them.
using winConnectMilestone = std::string_view;
inline constexpr winConnectMilestone milestoneLeaseReceived = "lease_received";
inline constexpr winConnectMilestone milestonePhysicalReady = "physical_ready";
inline constexpr winConnectMilestone milestoneWintunRingReady = "wintun_ring_ready";
inline constexpr winConnectMilestone milestoneHandshakeReturned = "handshake_returned";
inline constexpr winConnectMilestone milestoneAdapterSnapshotReady = "adapter_snapshot_ready";
inline constexpr winConnectMilestone milestoneIPMTUApplied = "ip_mtu_applied";
inline constexpr winConnectMilestone milestoneRoutesApplied = "routes_applied";
inline constexpr winConnectMilestone milestoneNetworkConfigured = "network_configured";
inline constexpr winConnectMilestone milestonePumpAttached = "pump_attached";
inline constexpr winConnectMilestone milestoneRunningPublished = "running_published";

// One write of the file; encoded by encodeWinDiagnosticSample.
struct winDataPlaneDiagnosticSample {
  int Attempt = 0;
  std::uint64_t Sequence = 0;
  std::int64_t SampledUnixMS = 0;
  std::int64_t StateSavedUnixMS = 0;
  std::string Phase{};
  std::string Monitor{};
  std::string StatePublication{};
  std::string BridgeState{};
  std::string Transport{};
  std::string Cause{};
  std::string FirstCause{};
  int FirstCauseAt = 0;
  std::string Restoration{};
  std::string PriorRestoration{};
  std::uint64_t WintunRead = 0;
  std::uint64_t WintunWrite = 0;
  std::uint64_t ReadFailures = 0;
  std::uint64_t WriteFailures = 0;
  std::uint64_t BridgeOut = 0;
  std::uint64_t BridgeIn = 0;
  bool UnpackObserved = false;
  std::uint64_t Unpacked = 0;
  std::map<std::string, std::int64_t, std::less<>> ConnectElapsedUS{};
};

// The compact JSON object of a sample, keys in their fixed order, those
// that may be left out left out when empty, zero or false.
std::string encodeWinDiagnosticSample(const winDataPlaneDiagnosticSample& sample);

// The monitor phases a publication reports.
inline constexpr int winMonitorNetworkCheck = 1;
inline constexpr int winMonitorRouteSync = 2;

// A default-made diagnostic is the disabled one: every operation does
// nothing. Used by one task at a time.
class winDataPlaneDiagnostic {
 public:
  winDataPlaneDiagnostic() = default;

  bool enabled() const { return enabled_; }

  // Starts attempt n: a fresh sample that keeps the run's sequence and
  // first cause and the previous attempt's restoration word. Writes.
  void begin(int attempt);
  // The first time milestone is reached in this attempt. Does not write.
  void markConnect(winConnectMilestone milestone);
  // A state publication: monitorPhase as winMonitor*, publication one of
  // "saved", "failed", "route_lock_busy", "terminal". Writes.
  void sample(const bridge::Stats& stats, std::uint64_t bytesIn, std::uint64_t bytesOut,
              const winDataPlaneCounters* counters, int monitorPhase, std::string_view publication);
  // A teardown mark: "pending" (with the error that ended the session and
  // what the bridge and data plane show now), "incomplete" or "confirmed".
  // Writes.
  void cleanup(std::string_view restoration, const base::Error& err, const winBridgeSnapshot* bridge,
               const winDataPlaneCounters* counters);
  // The attempt ended with err. Writes.
  void end(const base::Error& err);

 private:
  friend winDataPlaneDiagnostic openWinDataPlaneDiagnostic(std::string_view dir, const base::Clock& clock);
  winDataPlaneDiagnostic(std::string dir, const base::Clock& clock)
      : enabled_(true), dir_(std::move(dir)), clock_(&clock) {}

  void note(const base::Error& err);
  void observe(const bridge::Stats& stats, std::uint64_t bytesIn, std::uint64_t bytesOut,
               const winDataPlaneCounters* counters);
  void write();

  bool enabled_ = false;
  std::string dir_;
  const base::Clock* clock_ = &base::RealClock();
  base::SteadyTime startedAt_{};
  winDataPlaneDiagnosticSample data_{};
};

// Enabled only when dir holds "dataplane-diagnostic.enabled" as a regular
// file; a directory or a symbolic link of that name (never followed)
// disables it. clock must outlive the diagnostic.
winDataPlaneDiagnostic openWinDataPlaneDiagnostic(std::string_view dir, const base::Clock& clock = base::RealClock());

}  // namespace tamrel::winclient
