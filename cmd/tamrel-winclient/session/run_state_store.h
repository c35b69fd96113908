// "state.json" in a state directory: saved whole (readers never see half a
// file), loaded with its mirrors checked, removed once the network is back.
// Callers hold the directory's lifecycle lock around a read-modify-write.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cmd/tamrel-winclient/session/run_state.h"
#include "cmd/tamrel-winclient/session/run_state_codec.h"

namespace tamrel::winclient {

inline constexpr std::string_view winRunStateFileName = "state.json";

// %LOCALAPPDATA%\Tamrel\winclient when LOCALAPPDATA is set; else the
// running program's directory; else ".". The shared machine-wide directory
// is only ever chosen explicitly.
std::string DefaultWinStateDir();

// The path of "state.json" in dir.
std::string winRunStatePath(std::string_view dir);

// Creates dir with its parents and replaces "state.json" in it; protect is
// asked only in the shared directory (see marshalWinRunState).
base::Error SaveWinRunState(std::string_view dir, const WinRunState& state,
                            const winLeaseProtector& protect = protectWinLease);

// None, and no error, when the directory holds no "state.json".
base::Result<std::optional<WinRunState>> LoadWinRunState(std::string_view dir);

// A missing file is no error.
base::Error RemoveWinRunState(std::string_view dir);

}  // namespace tamrel::winclient
