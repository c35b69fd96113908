// Who owns a run: a fresh owner token per run, and the test whether the
// process a run state names is still that very process. A process ID alone
// is not enough, since the system hands a freed ID to the next process; its
// creation time tells the two apart.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "cmd/tamrel-winclient/session/run_state.h"

namespace tamrel::winclient {

// The creation time of process pid as a Windows file time.
base::Result<std::uint64_t> processCreated(int pid);

// Whether the record's owner (PID, program name, creation time) is the
// process running now under that PID; every failure to find out is false.
bool processMatchesState(const std::optional<WinRunState>& state);

// 16 random bytes as 32 lower-case hex digits.
base::Result<std::string> newOwnerToken();

}  // namespace tamrel::winclient
