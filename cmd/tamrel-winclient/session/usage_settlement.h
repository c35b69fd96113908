// The connected time of a lease reported to the control plane: at the end
// of a connect attempt, and for a run that died with its usage unreported,
// by the next run before it puts the network back. Reporting never stops
// that recovery; callers log a failure and go on.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "base/error.h"
#include "cmd/tamrel-winclient/control/lease_client.h"
#include "cmd/tamrel-winclient/session/run_state.h"

namespace tamrel::winclient {

// A usage report must not hold up the teardown or recovery it runs in.
inline constexpr std::chrono::seconds settleRequestTimeout{5};

// "Windows 连接用量结算未获确认": the control plane answered without
// confirming the report.
extern const base::Error errWinUsageNotConfirmed;

// The lease client a usage report goes through: the base normalised, the
// token trimmed, the time-out settleRequestTimeout.
base::Result<LeaseClient> usageReportClient(std::string_view base, std::string_view sessionToken,
                                            std::string_view identification);

// One report through client, retried as its POSTs are; only a reply whose
// data says "status": "ok" settles it.
base::Error reportConnectionUsage(const LeaseClient& client, std::int64_t connectedSeconds,
                                  std::string_view leaseRef);

// reportConnectionUsage through usageReportClient.
base::Error settleConnectionUsage(std::string_view base, std::string_view sessionToken,
                                  std::string_view identification, std::int64_t connectedSeconds,
                                  std::string_view leaseRef);

// Whether the run that wrote a record is still running; while it is, its
// usage is its own to report.
using ownerLivenessCheck = std::function<bool(const WinRunState& state)>;

// Whether the recorded process ID names a running process. A reused ID
// counts as alive, which errs toward never settling a live run.
bool recordedProcessAlive(const WinRunState& state);

// Reports the usage a dead run left in state to the control plane at base,
// with token or else the member session saved in stateDir for that base.
// Only the control plane the record names is told: a record of another
// one, or of none, is left unsettled. Outcomes are logged, never returned.
void settleResidualState(std::string_view stateDir, const WinRunState& state, std::string_view base,
                         std::string_view sessionToken, const ownerLivenessCheck& ownerAlive = recordedProcessAlive);

}  // namespace tamrel::winclient
