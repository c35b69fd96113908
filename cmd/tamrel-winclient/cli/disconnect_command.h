// The "disconnect" command and the uninstaller's "--uninstall-recover"
// mode: the disconnect procedure of the state directory behind the checks
// and answers of the command line.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tamrel::winclient {

// Not elevated: the administrator error, before anything is touched. Else
// asks a live owner to stop (never with recoverOnly) or restores what a dead
// one left; prints the result on out.
base::Error runDisconnectMode(std::string_view stateDir, bool wantJSON, bool recoverOnly, std::FILE* out);

// Exit codes of the uninstall recovery.
inline constexpr int uninstallRecovered = 0;
inline constexpr int uninstallFailed = 1;
inline constexpr int uninstallRefusedUnknownOwner = 3;

// The uninstall recovery of stateDir: prints its result on out and its
// failures (emitError) on out or errOut; gives the exit code. A record of
// unknown ownership that lists changes to undo is refused and kept.
int runUninstallRecoverMode(std::string_view stateDir, bool wantJSON, std::FILE* out, std::FILE* errOut);

// "--uninstall-recover" with its own flags (-json, -lang, -state-dir): sets
// the display language and the process-wide state directory, then runs the
// recovery on stdout and stderr. A flag error gives 2 and -help 0, each
// after the flag set's usage on stderr.
int runUninstallRecoverFlag(const std::vector<std::string>& arguments);

}  // namespace tamrel::winclient
