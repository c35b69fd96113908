// How the console-side sinks wait for a session's end: the first of a
// failure (its value, which is empty for the owner's stop request) and a
// signal (taken out; no error).
#pragma once

#include "base/error.h"
#include "cmd/tamrel-winclient/connect/run_channels.h"

namespace tamrel::winclient {

base::Error waitForSessionEnd(winFailureChannel& failures, winSignalChannel& signals);

}  // namespace tamrel::winclient
