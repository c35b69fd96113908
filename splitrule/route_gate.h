// The route gate: which exemption routes the connect chain has installed,
// which learned direct addresses are held in the tunnel until their traffic
// goes quiet, and the on-demand run of the connect chain's route applier.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/netip.h"

namespace tamrel::splitrule {

// Installs the wanted exemption routes and reports them with
// MarkRoutesApplied; called with no splitrule lock held.
using RouteApplier = std::function<base::Error()>;

// A hold ends once this long has passed since its last carried packet.
inline constexpr std::chrono::seconds routeHoldIdle{600};
// The longest SyncExemptRoutes waits for the applier.
inline constexpr std::chrono::seconds exemptSyncTimeout{2};

// "tamrel/splitrule: exempt route sync timed out"
extern const base::Error errExemptSyncTimeout;

class routeGate {
 public:
  // syncTimeout is exemptSyncTimeout outside tests.
  routeGate(const base::Clock& clock, std::chrono::nanoseconds syncTimeout);
  ~routeGate();
  routeGate(const routeGate&) = delete;
  routeGate& operator=(const routeGate&) = delete;

  // An empty applier deactivates the gate and forgets every installed and
  // held route.
  void SetRouteApplier(RouteApplier applier);
  bool RouteGateActive();
  // cidrs is the complete installed set; texts that do not parse are skipped.
  void MarkRoutesApplied(const std::vector<std::string>& cidrs);
  bool RoutesApplied(const base::Addr& addr);
  void HoldWindowRoute(const base::Addr& addr);
  bool holds(const base::Addr& addr);
  // Runs the applier and waits for it at most syncTimeout. Concurrent calls
  // share runs: at most one runs at a time, with one more queued behind it,
  // and every caller waits for the first run that starts after its call.
  base::Error SyncExemptRoutes();
  // Called, under the sync lock, each time a SyncExemptRoutes call has
  // joined the run it will wait for; lets a test line callers up behind a
  // run.
  void SetSyncJoinedHook(std::function<void()> hook);

 private:
  struct SyncRun {
    bool done = false;
    base::Error err;
  };

  void releaseLocked(base::SteadyTime now);
  base::Error RunApplier();
  void SyncLoop(std::stop_token stop);

  const base::Clock& now_;
  const std::chrono::nanoseconds syncTimeout_;

  std::mutex mu_;  // guards the four fields below
  RouteApplier applier_;
  std::vector<base::Prefix> appliedWide_;
  std::unordered_set<base::Addr> appliedHosts_;
  std::unordered_map<base::Addr, base::SteadyTime> held_;  // address → last carried packet

  std::mutex syncMu_;  // guards next_, every SyncRun and syncJoined_
  std::condition_variable_any syncCv_;
  std::function<void()> syncJoined_;
  std::shared_ptr<SyncRun> next_;  // the queued run, none when nothing waits
  std::jthread worker_;            // last member: stops and joins first
};

}  // namespace tamrel::splitrule
