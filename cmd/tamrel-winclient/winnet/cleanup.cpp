// Restoration of a run's network changes in fixed stages, the bounded device
// release inside it, and its retry at the end of a session.
#include <algorithm>
#include <chrono>

#include "cmd/tamrel-winclient/clientcore/logging.h"
#include "cmd/tamrel-winclient/session/connect_errors.h"
#include "cmd/tamrel-winclient/winnet/recovery_error.h"
#include "cmd/tamrel-winclient/winnet/release.h"
#include "cmd/tamrel-winclient/winnet/runtime.h"

namespace tamrel::winclient {

namespace {

const base::Error errWinOperationUnavailable = base::NewError("Windows network operation unavailable");

base::Error failedAt(std::string_view stage, base::Error cause) {
  return winRecoveryError{std::string(stage), std::move(cause)}.AsError();
}

// Routes on the tunnel adapter go first, so that nothing is ever routed
// into a tunnel whose pin or exemption routes are already gone; each group
// is undone newest first.
std::vector<ownedWinRoute> removalOrder(const WinRunState& st) {
  std::vector<ownedWinRoute> order;
  order.reserve(st.OwnedRoutes.size());
  for (auto route = st.OwnedRoutes.rbegin(); route != st.OwnedRoutes.rend(); ++route) {
    if (route->Index == st.AdapterIndex) order.push_back(*route);
  }
  for (auto route = st.OwnedRoutes.rbegin(); route != st.OwnedRoutes.rend(); ++route) {
    if (route->Index != st.AdapterIndex) order.push_back(*route);
  }
  return order;
}

template <typename Slot, typename... Args>
base::Error runSlot(const Slot& slot, Args&&... args) {
  if (!slot) return errWinOperationUnavailable;
  return slot(std::forward<Args>(args)...);
}

}  // namespace

base::Error winRuntime::cleanup(const winReleaseOperation& release) {
  if (!released && !st.NetworkRestored) {
    if (base::Error err = runSlot(ops.validateAdapter, st)) return failedAt(winStageIdentity, err);
    if (st.DNSChanged) {
      if (base::Error err = runSlot(ops.restoreDNS, st)) return failedAt(winStageDNSRestore, err);
      if (base::Error err = runSlot(ops.flushDNS)) return failedAt(winStageDNSCache, err);
    }
    if (base::Error err = removeRoutes(removalOrder(st))) return failedAt(winStageRoutes, err);
    if (release) {
      if (base::Error err = release()) return failedAt(winStageDeviceRelease, err);
    }
    released = true;
    st.NetworkRestored = true;
    st.DNSChanged = false;
    st.Routes.clear();
    st.ExemptRoutes.clear();
    st.PinServer.clear();
    st.PinGateway.clear();
    st.PinNetwork = {};
  }
  st.State = "stopped";
  st.Reason.clear();
  if (base::Error err = runSlot(ops.save, dir, st)) return failedAt(winStageStateSave, err);
  if (base::Error err = runSlot(ops.remove, dir)) return failedAt(winStageStateRemove, err);
  return {};
}

base::Error winRuntime::cleanupBounded(const winReleaseOperation& release) {
  if (!release) return cleanup();
  // Retries wait again for the release started by the first run; the device
  // is never released twice.
  return cleanup([this, &release]() -> base::Error {
    if (!releaseTask_) releaseTask_ = winReleaseTask::Start(release);
    std::optional<base::Error> result = releaseTask_->Wait(timings.stepBudget);
    if (!result) return errWinDeviceReleaseTimeout;
    return *result;
  });
}

base::Error winRuntime::cleanupUntilSafe(const winReleaseOperation& release, const winTickWait& waitTick) {
  const auto deadline = std::chrono::steady_clock::now() + timings.retryBudget;
  while (true) {
    base::Error err = cleanupBounded(release);
    if (!err) return {};
    const std::string stage = winRecoveryStage(err);
    st.State = std::string(winStateError);
    st.Reason = "cleanup restoration failed (class=recovery stage=" + stage + "); owner retained for retry";
    if (ops.save) {
      base::IgnoreError(ops.save(dir, st),
                        "the record on disk names the owner and its routes either way; the next tick saves again");
    }
    logf("tamrel/winclient: 归位未完成（stage={}），保留 owner 与恢复库存并重试", stage);
    // The deadline is only looked at between attempts: one attempt may take
    // longer than the whole budget.
    if (std::chrono::steady_clock::now() >= deadline || !waitTick || !waitTick(deadline)) {
      return base::WrapText(fmt::format("tamrel/winclient: 归位预算尽（stage={}），恢复库存保留待下次接续", stage),
                            err);
    }
  }
}

}  // namespace tamrel::winclient
