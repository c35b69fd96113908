// One attempt of the connect chain: from the privacy check to the hand-over
// to the owned session, whose result is the attempt's result.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "cmd/tamrel-winclient/clientcore/config.h"
#include "cmd/tamrel-winclient/connect/run_channels.h"
#include "cmd/tamrel-winclient/connect/session_sink.h"
#include "cmd/tamrel-winclient/session/attempt_budget.h"
#include "cmd/tamrel-winclient/session/dataplane_diagnostic.h"

namespace tamrel::winclient {

base::Error runChainAttempt(const Config& config, sessionSink& sink, winSignalChannel& signals,
                            const attemptBudget& budget, winDataPlaneDiagnostic& diagnostic);

}  // namespace tamrel::winclient
