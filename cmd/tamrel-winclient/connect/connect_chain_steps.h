// The connect chain with the steps a test replaces: the attempt, the clock
// its budgets are taken on and the pause before a retried attempt, and the
// chain behind the connect flow. runChain and runConnectFlow use the real
// ones.
#pragma once

#include <chrono>
#include <functional>

#include "base/clock.h"
#include "base/error.h"
#include "cmd/tamrel-winclient/clientcore/config.h"
#include "cmd/tamrel-winclient/connect/run_channels.h"
#include "cmd/tamrel-winclient/connect/session_sink.h"
#include "cmd/tamrel-winclient/session/attempt_budget.h"
#include "cmd/tamrel-winclient/session/dataplane_diagnostic.h"

namespace tamrel::winclient {

using chainAttemptFunction = std::function<base::Error(const Config& config, sessionSink& sink,
                                                       winSignalChannel& signals, const attemptBudget& budget,
                                                       winDataPlaneDiagnostic& diagnostic)>;

struct chainTimings {
  // Budgets and the diagnostic read it; must outlive the run.
  const base::Clock* clock = &base::RealClock();
  std::chrono::nanoseconds retryPause = attemptRetryPause;
};

base::Error runChainWith(const Config& config, sessionSink& sink, const chainAttemptFunction& attempt,
                         const chainTimings& timings = {});

using preparedChainFunction = std::function<base::Error(const Config& prepared, sessionSink& sink)>;

base::Error runConnectFlowWith(const Config& config, sessionSink& sink, const preparedChainFunction& chain);

}  // namespace tamrel::winclient
