// The times of an owned session run in one value that tests shrink, and the
// run with them. runOwnedWinSession is this with the defaults.
#pragma once

#include <chrono>
#include <functional>

#include "base/error.h"
#include "cmd/tamrel-winclient/connect/owned_session.h"
#include "cmd/tamrel-winclient/winnet/runtime.h"
#include "cmd/tamrel-winclient/winnet/runtime_ops.h"

namespace tamrel::winclient {

inline constexpr int ownedSessionDefaultMTU = 1151;

struct ownedSessionTuning {
  std::chrono::nanoseconds tick = std::chrono::milliseconds(250);
  std::chrono::nanoseconds statsInterval = std::chrono::seconds(2);
  std::chrono::nanoseconds identityInterval = std::chrono::seconds(2);
  winCleanupTimings cleanup{};
  // Gives the operation table the run uses, from the default one; empty:
  // the default one. Tests plant faults here.
  std::function<winRuntimeOps(winRuntimeOps defaults)> ops;
};

base::Error runOwnedWinSession(ownedSessionInputs inputs, const ownedSessionTuning& tuning);

}  // namespace tamrel::winclient
