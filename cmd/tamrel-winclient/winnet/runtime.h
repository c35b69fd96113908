// The owner of one session's network changes: the run state it keeps and
// saves ahead of every change, the operation table it changes the host
// through, and the one release of the packet device. The route runtime
// (adding and removing owned routes, exemption routes) and the restoration
// at the end of a run are its methods; recovery builds one over a record left
// by a dead owner.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "cmd/tamrel-winclient/session/run_state.h"
#include "cmd/tamrel-winclient/winnet/runtime_ops.h"

namespace tamrel::winclient {

// How long restoration is retried at the end of a session, and how long one
// wait for the device release may take.
struct winCleanupTimings {
  std::chrono::nanoseconds retryBudget = std::chrono::seconds(20);  // cleanupRetryBudget
  std::chrono::nanoseconds stepBudget = std::chrono::seconds(25);   // cleanupStepBudget
};

// Releases the packet device (closes the session and the adapter).
using winReleaseOperation = std::function<base::Error()>;

// Waits for the next tick of the session's monitor; false when deadline came
// first.
using winTickWait = std::function<bool(std::chrono::steady_clock::time_point deadline)>;

// The device release started once by the bounded restoration; defined with it.
struct winReleaseTask;

class winRuntime {
 public:
  std::string dir;
  WinRunState st;
  winRuntimeOps ops;
  bool released = false;
  // Whether the owner has been asked to stop; unset: never.
  std::function<bool()> stopRequested;
  winCleanupTimings timings;

  // The route runtime: write-ahead addition in batches and proved removal of
  // owned routes.
  base::Error addRoutes(const std::vector<ownedWinRoute>& routes);
  base::Error removeRoutes(const std::vector<ownedWinRoute>& routes);

  // Keeps the exemption routes through the physical gateway in step with the
  // wanted prefixes.
  base::Error syncExemptRoutes(const std::vector<std::string>& wanted, const std::vector<std::string>& tunnelRoutes,
                               std::int64_t metric);

  // Restoration in its fixed stages; a failure is a winRecoveryError naming
  // the stage.
  base::Error cleanup(const winReleaseOperation& release = {});
  // As cleanup, with the device released at most once and each wait for it
  // bounded by timings.stepBudget.
  base::Error cleanupBounded(const winReleaseOperation& release = {});
  // Retries cleanupBounded on every tick for up to timings.retryBudget.
  base::Error cleanupUntilSafe(const winReleaseOperation& release, const winTickWait& waitTick);

 private:
  base::Error addRoute(const ownedWinRoute& route);
  base::Error checkNetwork();

  std::shared_ptr<winReleaseTask> releaseTask_;
};

}  // namespace tamrel::winclient
