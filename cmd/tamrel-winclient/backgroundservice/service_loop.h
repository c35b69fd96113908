// The background service "TamrelTunnel": the handler that the service
// control (or the console) drives, and its request loop, which claims the
// front end's request files, answers them and owns at most one connect run.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "cmd/tamrel-winclient/backgroundservice/request_watch.h"
#include "cmd/tamrel-winclient/clientcore/config.h"
#include "cmd/tamrel-winclient/connect/session_sink.h"

namespace tamrel::winclient {

inline constexpr std::string_view tamrelTunnelServiceName = "TamrelTunnel";

// The loop's pace; tests shrink the tick and set the clock that requests'
// ages are judged by.
struct serviceLoopTimings {
  std::chrono::nanoseconds tick = std::chrono::seconds(1);
  const base::Clock* clock = &base::RealClock();
};

// Runs one connect; the connect flow in the program.
using serviceConnectFunction = std::function<base::Error(const Config& config, sessionSink& sink)>;

class tamrelTunnelService {
 public:
  tamrelTunnelService(std::string stateDir, serviceConnectFunction connect, serviceLoopTimings timings = {});

  // The request loop until ctx is done; wake (null: none) is the change
  // watcher's channel. Ends with the restoration check's error, empty when
  // the network is restored.
  base::Error serveLoopWithRequestWake(const base::Context& ctx, serviceWakeChannel* wake);

  const std::string& stateDir() const { return stateDir_; }

 private:
  std::string stateDir_;
  serviceConnectFunction connect_;
  serviceLoopTimings timings_;
};

}  // namespace tamrel::winclient
