// Whether the owner a run state records is still that very process. A PID
// alone proves nothing: the system hands it out again, so a live PID whose
// program or creation time definitely differs from the record is a dead
// owner, while one whose identity cannot be read is never taken for dead.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"
#include "cmd/tamrel-winclient/session/run_state.h"

namespace tamrel::winclient {

enum class winOwnerVerdict {
  dead,          // no such process, or the PID now belongs to another process
  sameOwner,     // the recorded process, still running
  unverifiable,  // a live PID whose program or creation time cannot be read
};

// The process questions a verdict is built from; tests replace them.
struct winProcessProbes {
  std::function<bool(int pid)> alive;
  std::function<std::string(int pid)> imageName;  // empty: unreadable
  std::function<base::Result<std::uint64_t>(int pid)> created;
};

// processAlive, processImageName and processCreated.
winProcessProbes systemProcessProbes();

// The verdict on record's owner. A record without program name or creation
// time cannot prove a live PID is another process's: unverifiable.
winOwnerVerdict judgeWinOwner(const WinRunState& record, const winProcessProbes& probes = systemProcessProbes());

// How the stop request and the disconnect judge a recorded owner.
using winOwnerJudge = std::function<winOwnerVerdict(const WinRunState& record)>;

}  // namespace tamrel::winclient
