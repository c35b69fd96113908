#include "splitrule/route_gate.h"

#include <algorithm>
#include <exception>

namespace tamrel::splitrule {

const base::Error errExemptSyncTimeout = base::NewError("tamrel/splitrule: exempt route sync timed out");

routeGate::routeGate(const base::Clock& clock, std::chrono::nanoseconds syncTimeout)
    : now_(clock), syncTimeout_(syncTimeout) {}

routeGate::~routeGate() = default;

void routeGate::SetRouteApplier(RouteApplier applier) {
  std::lock_guard lock(mu_);
  applier_ = std::move(applier);
  if (!applier_) {
    appliedWide_.clear();
    appliedHosts_.clear();
    held_.clear();
  }
}

bool routeGate::RouteGateActive() {
  std::lock_guard lock(mu_);
  return static_cast<bool>(applier_);
}

void routeGate::MarkRoutesApplied(const std::vector<std::string>& cidrs) {
  std::unordered_set<base::Addr> hosts;
  std::vector<base::Prefix> wide;
  for (const auto& text : cidrs) {
    auto prefix = base::ParsePrefix(text);
    if (!prefix) continue;
    base::Prefix masked = prefix->Masked();
    if (masked.IsSingleIP()) {
      hosts.insert(masked.Address().Unmap());
    } else {
      wide.push_back(masked);
    }
  }
  std::lock_guard lock(mu_);
  appliedHosts_.swap(hosts);
  appliedWide_.swap(wide);
}

bool routeGate::RoutesApplied(const base::Addr& addr) {
  base::Addr plain = addr.Unmap();
  std::lock_guard lock(mu_);
  if (!applier_) return true;
  if (appliedHosts_.contains(plain)) return true;
  return std::any_of(appliedWide_.begin(), appliedWide_.end(),
                     [&](const base::Prefix& p) { return p.Contains(plain); });
}

void routeGate::HoldWindowRoute(const base::Addr& addr) {
  base::Addr plain = addr.Unmap();
  base::SteadyTime now = now_.Now();
  std::lock_guard lock(mu_);
  releaseLocked(now);
  held_[plain] = now;
}

bool routeGate::holds(const base::Addr& addr) {
  base::Addr plain = addr.Unmap();
  base::SteadyTime now = now_.Now();
  std::lock_guard lock(mu_);
  releaseLocked(now);
  return held_.contains(plain);
}

void routeGate::releaseLocked(base::SteadyTime now) {
  std::erase_if(held_, [&](const auto& hold) { return now >= hold.second + routeHoldIdle; });
}

base::Error routeGate::RunApplier() {
  RouteApplier applier;
  {
    std::lock_guard lock(mu_);
    applier = applier_;
  }
  if (!applier) return {};
  try {
    return applier();
  } catch (const std::exception& e) {
    return base::Errorf("tamrel/splitrule: exempt route applier panic: {}", e.what());
  } catch (...) {
    return base::NewError("tamrel/splitrule: exempt route applier panic: unknown exception");
  }
}

base::Error routeGate::SyncExemptRoutes() {
  if (!RouteGateActive()) return {};
  std::unique_lock lock(syncMu_);
  if (!worker_.joinable()) worker_ = std::jthread([this](std::stop_token stop) { SyncLoop(stop); });
  if (!next_) next_ = std::make_shared<SyncRun>();
  std::shared_ptr<SyncRun> run = next_;
  if (syncJoined_) syncJoined_();
  syncCv_.notify_all();
  if (!syncCv_.wait_for(lock, syncTimeout_, [&] { return run->done; })) return errExemptSyncTimeout;
  return run->err;
}

void routeGate::SetSyncJoinedHook(std::function<void()> hook) {
  std::lock_guard lock(syncMu_);
  syncJoined_ = std::move(hook);
}

// One run at a time: callers that arrive while a run is going share the one
// queued behind it, so a burst of DNS answers costs at most two runs.
void routeGate::SyncLoop(std::stop_token stop) {
  std::unique_lock lock(syncMu_);
  while (syncCv_.wait(lock, stop, [&] { return next_ != nullptr; })) {
    std::shared_ptr<SyncRun> run = std::move(next_);
    next_.reset();
    lock.unlock();
    base::Error err = RunApplier();
    lock.lock();
    run->done = true;
    run->err = std::move(err);
    syncCv_.notify_all();
  }
}

}  // namespace tamrel::splitrule
