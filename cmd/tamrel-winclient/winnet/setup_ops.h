// The operations of the run's table that start a system command or only
// look at the record: one adapter setup command (netsh, route), the DNS
// cache flush, and the check that a record names its adapter well enough to
// be restored.
#pragma once

#include "base/error.h"
#include "cmd/tamrel-winclient/session/run_state.h"
#include "wintun/setup_commands.h"

namespace tamrel::winclient {

// Runs the command's program with its arguments under psScriptBudget; a
// failure is "Windows network setup failed (class=%s hint=%s)" read from the
// program's output and error output together.
base::Error runWinSetupCommand(const wintun::SetupCommand& command);

// "ipconfig /flushdns" as a setup command.
base::Error flushWinDNS();

// A record whose adapter index is not above zero or whose adapter GUID has no
// canonical form is errLegacyAdapterOwnership (or the GUID's error).
base::Error validateWinAdapterRecord(const WinRunState& state);

}  // namespace tamrel::winclient
