#include "cmd/tamrel-winclient/cli/legacy_mode.h"

#include <cstdio>

#include "base/error.h"
#include "cmd/tamrel-winclient/backgroundservice/service_control.h"
#include "cmd/tamrel-winclient/cli/config_loading.h"
#include "cmd/tamrel-winclient/cli/flag_outcome.h"
#include "cmd/tamrel-winclient/cli/go_flags.h"
#include "cmd/tamrel-winclient/cli/process_setup.h"
#include "cmd/tamrel-winclient/clientcore/api_base.h"
#include "cmd/tamrel-winclient/clientcore/classified_error.h"
#include "cmd/tamrel-winclient/clientcore/fail_makers.h"
#include "cmd/tamrel-winclient/clientcore/language.h"
#include "cmd/tamrel-winclient/clientcore/logging.h"
#include "cmd/tamrel-winclient/clientcore/output.h"
#include "cmd/tamrel-winclient/connect/connect_chain.h"
#include "cmd/tamrel-winclient/connect/console_sink.h"
#include "cmd/tamrel-winclient/connect/process_values.h"
#include "cmd/tamrel-winclient/session/run_state_store.h"
#include "wintun/errors.h"

namespace tamrel::winclient {

namespace {

struct legacyFlags {
  guiLaunch launch;
  std::string lang;
  bool gui = false;
  std::string reportURL;
  std::string updateCheckURL;
  std::string apiBase;
  std::string sessionToken;
  std::string stateDir;
  bool service = false;

  void define(goFlagSet& set) {
    set.String(&launch.cfgPath, "config", "", "path to JSON config file");
    set.String(&launch.server, "server", "", "server host:port");
    set.String(&launch.psk, "psk", "", "pre-shared key");
    set.String(&launch.adapter, "adapter", "", "adapter name (empty = auto)");
    set.String(&launch.address, "address", "", "tunnel IPv4/CIDR (empty = server-assigned)");
    set.String(&launch.dns, "dns", "", "comma-separated DNS servers");
    set.String(&launch.routes, "routes", "", "comma-separated routes, e.g. 10.0.0.0/8");
    set.String(&launch.userID, "user-id", "", "session identity userId (empty = skip identity report)");
    set.String(&launch.userName, "user-name", "", "session identity display name");
    set.String(&lang, "lang", "en", "UI language: en | zh-Hant");
    set.Bool(&gui, "gui", false, "launch the Win32 single-window GUI (theme/language/connect)");
    set.Bool(&launch.startMinimized, "start-minimized", false, "start hidden to the system tray (implies -gui)");
    set.String(&reportURL, "report-url", "",
               "crash report endpoint URL (empty = env TAMREL_CRASH_REPORT_URL, both empty = spool only)");
    set.String(&updateCheckURL, "update-check-url", "",
               "update check endpoint URL (empty = env TAMREL_UPDATE_CHECK_URL, both empty = skip check)");
    set.String(&apiBase, "api-base", "", "control-plane base URL (lease->resolve chain)");
    set.String(&sessionToken, "session-token", "", "member session token (optional)");
    set.String(&stateDir, "state-dir", DefaultWinStateDir(), "runtime state directory");
    set.Bool(&service, "service", false, "run as Windows service (TamrelTunnel; SYSTEM)");
  }
};

constexpr int kExitFailure = 1;

int runConsoleConnect(const legacyFlags& f, const std::string& crashURL) {
  const guiLaunch& l = f.launch;
  auto config = loadConfig(l.cfgPath, configFlags{.server = l.server,
                                                  .psk = l.psk,
                                                  .adapter = l.adapter,
                                                  .address = l.address,
                                                  .dns = l.dns,
                                                  .routes = l.routes,
                                                  .userID = l.userID,
                                                  .userName = l.userName});
  if (!config) {
    logf("tamrel/winclient: 配置错误: {}", config.error().Message());
    return kExitFailure;
  }
  config->APIBase = f.apiBase;
  config->SessionToken = f.sessionToken;
  installClientCrashHandler(crashURL, config->UserID);
  consoleSink sink(stdout, stdin);
  const base::Error err = runConnectFlow(*config, sink);
  if (!err) return 0;
  if (FindClassified(err) != nullptr) {
    emitError(stdout, stderr, false, err);
  } else if (base::Is(err, wintun::ErrDriverMissing)) {
    emitError(stdout, stderr, false, failDriverMissing(err.Message()).AsError());
  } else {
    logf("tamrel/winclient: 退出: {}", err.Message());
  }
  return kExitFailure;
}

}  // namespace

int runLegacy(const std::string& programName, const std::vector<std::string>& arguments, const guiRunner& runGUI) {
  legacyFlags flags;
  goFlagSet set{programName};
  flags.define(set);
  if (auto code = flagParseExitCode(set, set.Parse(arguments))) return *code;

  SetLanguageFromFlag(flags.lang);
  setWinStateDir(flags.stateDir);
  if (flags.service) return runServiceStateDir(flags.stateDir);

  const std::string crashURL = flagOrEnvironment(flags.reportURL, crashReportURLEnvironmentVariable);
  setUpdateCheckURL(flagOrEnvironment(flags.updateCheckURL, updateCheckURLEnvironmentVariable));
  if (flags.gui || flags.launch.startMinimized) {
    guiLaunch launch = flags.launch;
    launch.langGiven = set.given("lang");
    launch.apiBase = resolveAPIBase(flags.apiBase);
    launch.crashURL = crashURL;
    if (base::Error err = runGUI(launch)) {
      logf("tamrel/winclient: 退出: {}", err.Message());
      return kExitFailure;
    }
    return 0;
  }
  return runConsoleConnect(flags, crashURL);
}

}  // namespace tamrel::winclient
