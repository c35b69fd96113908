// How the service is driven: `Execute` reports its status and answers
// change requests the way the service control manager sends them; without
// a service control manager (a process started from a console, as every run
// on this host is) the console's interrupt and terminate signals stand for
// a stop request and the statuses go to the host's service manager record.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cmd/tamrel-winclient/backgroundservice/service_loop.h"
#include "cmd/tamrel-winclient/connect/run_channels.h"

namespace tamrel::winclient {

// What the control manager asks of a running service.
enum class serviceChangeRequest : int { interrogate = 4, stop = 1, shutdown = 5, other = 0 };

// A status as reported to the control manager.
struct serviceStatus {
  enum state { startPending, running, stopPending, stopped } State = startPending;
  bool acceptsStop = false;  // stop and shutdown
  std::uint32_t checkpoint = 0;
  std::uint32_t waitHintMillis = 0;
  std::uint32_t serviceSpecificExitCode = 0;
  // The Windows exit code; ERROR_SERVICE_SPECIFIC_ERROR when the code is
  // the service's own, in serviceSpecificExitCode.
  std::uint32_t exitCode = 0;
};

using serviceChangeChannel = oneSlotChannel<int>;  // a serviceChangeRequest as int
using serviceStatusSink = std::function<void(const serviceStatus&)>;

// The service handler: gives whether the exit code is service-specific,
// and the code. statusEvery is the stop-pending report interval (2 s).
std::pair<bool, std::uint32_t> Execute(tamrelTunnelService& service, const std::vector<std::string>& args,
                                       serviceChangeChannel& requests, const serviceStatusSink& status,
                                       std::chrono::nanoseconds statusEvery = std::chrono::seconds(2));

// Runs the service on stateDir until it stops; the process's exit code (0,
// or 1 when the service stopped with a service-specific code).
int runServiceStateDir(const std::string& stateDir);

}  // namespace tamrel::winclient
