#include "cmd/tamrel-winclient/cli/connect_command.h"

#include "cmd/tamrel-winclient/account/crash_preference.h"
#include "cmd/tamrel-winclient/cli/config_loading.h"
#include "cmd/tamrel-winclient/cli/process_setup.h"
#include "cmd/tamrel-winclient/clientcore/address.h"
#include "cmd/tamrel-winclient/clientcore/connect_errors.h"
#include "cmd/tamrel-winclient/connect/connect_chain.h"
#include "cmd/tamrel-winclient/connect/console_sink.h"
#include "cmd/tamrel-winclient/connect/json_sink.h"
#include "cmd/tamrel-winclient/connect/process_values.h"

namespace tamrel::winclient {

base::Result<Config> connectConfigFromFlags(const connectFlags& flags) {
  Config config;
  if (!flags.config.empty()) {
    auto loaded = loadConfig(flags.config, configFlags{.server = flags.server,
                                                       .psk = flags.psk,
                                                       .adapter = flags.adapter,
                                                       .address = flags.address,
                                                       .dns = flags.dns,
                                                       .routes = flags.routes,
                                                       .userID = {},
                                                       .userName = {}});
    if (!loaded) return loaded;
    config = std::move(*loaded);
  } else {
    config.Server = flags.server;
    config.PSK = flags.psk;
    config.Adapter = flags.adapter;
    config.Address = flags.address;
    config.DNS = splitList(flags.dns);
    if (!flags.routes.empty()) config.Routes = splitList(flags.routes);
  }
  config.APIBase = flags.apiBase;
  config.SessionToken = flags.sessionToken;
  if (base::Error err = config.Validate()) return base::Fail(err);
  return config;
}

base::Error runConnectSubcommand(const connectFlags& flags, bool wantJSON, std::string_view stateDir) {
  auto config = connectConfigFromFlags(flags);
  if (!config) return config.error();
  const std::string crashURL = flagOrEnvironment(flags.reportURL, crashReportURLEnvironmentVariable);
  setUpdateCheckURL(flagOrEnvironment(flags.updateCheckURL, updateCheckURLEnvironmentVariable));
  installClientCrashHandler(crashReportingEnabled(stateDir) ? crashURL : std::string(), config->UserID);
  return runConnectCommand(*config, wantJSON, stateDir);
}

base::Error runConnectCommand(const Config& config, bool wantJSON, std::string_view stateDir) {
  setWinStateDir(stateDir);
  base::Error err;
  if (wantJSON) {
    jsonSink sink(stdout);
    err = runConnectFlow(config, sink);
  } else {
    consoleSink sink(stdout, stdin);
    err = runConnectFlow(config, sink);
  }
  if (!err) return {};
  return humanError(err, config.Server).AsError();
}

}  // namespace tamrel::winclient
