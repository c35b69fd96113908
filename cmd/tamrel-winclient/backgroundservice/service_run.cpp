#include "cmd/tamrel-winclient/backgroundservice/service_run.h"

#include <utility>
#include <vector>

#include "cmd/tamrel-winclient/backgroundservice/restore_check.h"
#include "cmd/tamrel-winclient/backgroundservice/service_sink.h"
#include "cmd/tamrel-winclient/clientcore/builtin_settings.h"
#include "cmd/tamrel-winclient/connect/process_values.h"
#include "cmd/tamrel-winclient/session/connect_errors.h"

namespace tamrel::winclient {

Config serviceRunConfig(const std::string& sessionToken) {
  Config config;
  config.APIBase = builtinValue(builtinSetting::productionAPIBase);
  config.SessionToken = sessionToken;
  config.Routes = std::vector<std::string>{std::string(defaultRoute)};
  return config;
}

chainRun::chainRun(std::string owner, const base::Context& parent, std::string stateDir,
                   serviceConnectFunction connect, std::string sessionToken)
    : chainRun(std::move(owner), base::Context::WithCancel(parent), std::move(stateDir), std::move(connect),
               std::move(sessionToken)) {}

chainRun::chainRun(std::string owner, std::pair<base::Context, std::function<void()>> child, std::string stateDir,
                   serviceConnectFunction connect, std::string sessionToken)
    : owner_(std::move(owner)), context_(std::move(child.first)), cancel_(std::move(child.second)) {
  task_ = std::jthread([this, stateDir = std::move(stateDir), connect = std::move(connect),
                        sessionToken = std::move(sessionToken)]() mutable {
    runTask(std::move(stateDir), std::move(connect), std::move(sessionToken));
  });
}

chainRun::~chainRun() {
  cancel_();
  if (task_.joinable()) task_.join();
}

base::Error chainRun::wait() {
  if (task_.joinable()) task_.join();
  return recoveryErr_;
}

void chainRun::runTask(std::string stateDir, serviceConnectFunction connect, std::string sessionToken) {
  const Config config = serviceRunConfig(sessionToken);
  setWinStateDir(stateDir);
  serviceSink sink(context_);
  if (base::Error err = connect(config, sink)) {
    if (base::Is(err, errWinRecoveryIncomplete)) recoveryErr_ = err;
    // A run that fails only because the service stopped it, with the network
    // back, leaves nothing for the front end to show.
    if (!context_.Done() || recoveryErr_) reportConnectionFailure(stateDir, err);
  }
  cancel_();
  done_.store(true, std::memory_order_release);
}

}  // namespace tamrel::winclient
