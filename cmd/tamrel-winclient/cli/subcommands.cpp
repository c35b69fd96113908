#include "cmd/tamrel-winclient/cli/subcommands.h"

#include <algorithm>
#include <cstdio>

#include "cmd/tamrel-winclient/account/account_delete_command.h"
#include "cmd/tamrel-winclient/account/crash_preference.h"
#include "cmd/tamrel-winclient/account/crash_preference_command.h"
#include "cmd/tamrel-winclient/account/legal_command.h"
#include "cmd/tamrel-winclient/account/member_commands.h"
#include "cmd/tamrel-winclient/account/privacy_command.h"
#include "cmd/tamrel-winclient/cli/connect_command.h"
#include "cmd/tamrel-winclient/cli/disconnect_command.h"
#include "cmd/tamrel-winclient/cli/flag_outcome.h"
#include "cmd/tamrel-winclient/cli/go_flags.h"
#include "cmd/tamrel-winclient/cli/process_setup.h"
#include "cmd/tamrel-winclient/cli/status_command.h"
#include "cmd/tamrel-winclient/clientcore/language.h"
#include "cmd/tamrel-winclient/clientcore/output.h"
#include "cmd/tamrel-winclient/connect/process_values.h"
#include "cmd/tamrel-winclient/session/run_state_store.h"

namespace tamrel::winclient {

namespace {

// Every subcommand's flags, whichever of them it reads.
struct subcommandFlags {
  connectFlags connect;
  bool json = false;
  std::string lang;
  std::string stateDir;
  bool recoverOnly = false;
  std::string email;
  std::string password;
  bool accept = false;

  void define(goFlagSet& set) {
    set.String(&connect.config, "config", "", "path to JSON config file");
    set.Bool(&json, "json", false, "machine-readable JSON output");
    set.String(&lang, "lang", "en", "UI language: en | zh-Hant");
    set.String(&stateDir, "state-dir", DefaultWinStateDir(), "runtime state directory");
    set.Bool(&recoverOnly, "recover-only", false,
             "disconnect: recover dead-owner leftovers only; never signal a live owner");
    set.String(&connect.server, "server", "", "user-selected node host:port (never auto-replaced)");
    set.String(&connect.psk, "psk", "", "pre-shared key");
    set.String(&connect.adapter, "adapter", "", "adapter name (empty = auto)");
    set.String(&connect.address, "address", "", "tunnel IPv4/CIDR (empty = server-assigned)");
    set.String(&connect.dns, "dns", "", "comma-separated DNS servers");
    set.String(&connect.routes, "routes", "", "comma-separated routes, e.g. 10.0.0.0/8");
    set.String(&connect.apiBase, "api-base", "", "control-plane base URL (lease->resolve chain)");
    set.String(&connect.sessionToken, "session-token", "", "member session token (optional)");
    set.String(&email, "email", "", "member account email (or env TAMREL_MEMBER_EMAIL)");
    set.String(&password, "password", "", "member account password (or env TAMREL_MEMBER_PASSWORD)");
    set.String(&connect.reportURL, "report-url", "", "crash report endpoint URL (empty = env TAMREL_CRASH_REPORT_URL)");
    set.String(&connect.updateCheckURL, "update-check-url", "",
               "update check endpoint URL (empty = env TAMREL_UPDATE_CHECK_URL)");
    set.Bool(&accept, "accept", false, "privacy: record privacy-policy acceptance (shows the disclosure first)");
  }
};

base::Error runCommand(std::string_view command, const subcommandFlags& f, std::string_view firstArgument) {
  const std::string_view apiBase = f.connect.apiBase;
  const std::string_view dir = f.stateDir;
  if (command == "connect") return runConnectSubcommand(f.connect, f.json, dir);
  if (command == "disconnect") return runDisconnectMode(dir, f.json, f.recoverOnly, stdout);
  if (command == "status") return runStatusCommand(dir, f.json, stdout);
  if (command == "login") return runSignIn(apiBase, dir, f.email, f.password, f.json, false, stdout);
  if (command == "register") return runSignIn(apiBase, dir, f.email, f.password, f.json, true, stdout);
  if (command == "logout") return runLogout(apiBase, dir, f.json, stdout);
  if (command == "traffic") return runTraffic(apiBase, dir, f.json, stdout);
  if (command == "plans") return runPlans(apiBase, dir, f.json, stdout);
  if (command == "privacy") return runPrivacy(dir, f.accept, f.json, stdout);
  if (command == "legal") return runLegal(firstArgument, f.json, stdout);
  if (command == "crash-reporting") return runCrashReporting(dir, firstArgument, f.json, stdout);
  return runDeleteAccount(apiBase, dir, f.json, stdin, stdout);
}

}  // namespace

bool isSubcommand(std::string_view name) {
  return std::find(subcommandNames.begin(), subcommandNames.end(), name) != subcommandNames.end();
}

int runSubcommand(std::string_view command, const std::vector<std::string>& arguments) {
  subcommandFlags flags;
  goFlagSet set{std::string(command)};
  flags.define(set);
  if (auto code = flagParseExitCode(set, set.Parse(arguments))) return *code;

  SetLanguageFromFlag(flags.lang);
  setWinStateDir(flags.stateDir);
  // The connect command installs its own, with the configured user.
  if (command != "connect") {
    const std::string crashURL = flagOrEnvironment(flags.connect.reportURL, crashReportURLEnvironmentVariable);
    installClientCrashHandler(crashReportingEnabled(flags.stateDir) ? crashURL : std::string(), "");
  }
  const std::string firstArgument = set.args().empty() ? std::string() : set.args().front();
  if (base::Error err = runCommand(command, flags, firstArgument)) {
    emitError(stdout, stderr, flags.json, err);
    return 1;
  }
  return 0;
}

}  // namespace tamrel::winclient
