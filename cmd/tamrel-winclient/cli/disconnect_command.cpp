#include "cmd/tamrel-winclient/cli/disconnect_command.h"

#include <fmt/format.h>

#include "cmd/tamrel-winclient/account/command_output.h"
#include "cmd/tamrel-winclient/account/member_commands_text.h"
#include "cmd/tamrel-winclient/cli/flag_outcome.h"
#include "cmd/tamrel-winclient/cli/go_flags.h"
#include "cmd/tamrel-winclient/clientcore/fail_makers.h"
#include "cmd/tamrel-winclient/clientcore/language.h"
#include "cmd/tamrel-winclient/clientcore/output.h"
#include "cmd/tamrel-winclient/clientcore/process_checks.h"
#include "cmd/tamrel-winclient/connect/process_values.h"
#include "cmd/tamrel-winclient/session/run_state_store.h"
#include "cmd/tamrel-winclient/winnet/disconnect.h"

namespace tamrel::winclient {

namespace {

constexpr std::string_view disconnectAdminDetail = "disconnect 需要管理员权限（netsh 收尾）";
constexpr std::string_view uninstallAdminDetail = "--uninstall-recover 需要管理员权限（netsh/route 收尾）";
constexpr std::string_view unknownOwnershipDetail = "运行态归属未知（旧版格式），拒绝广拆路由/DNS；状态保留";

// A record of an older format names no adapter and was never restored, so
// nothing in it proves the routes and DNS it lists are ours to remove. The
// service's failure marker and a record that lists nothing are harmless and
// go through the disconnect, which removes them.
bool ownershipUnknown(const WinRunState& record) {
  return !record.NetworkRestored && record.AdapterGUID.empty() && winRunStateListsChanges(record);
}

}  // namespace

base::Error runDisconnectMode(std::string_view stateDir, bool wantJSON, bool recoverOnly, std::FILE* out) {
  if (!isElevated()) return failAdminRequired(disconnectAdminDetail).AsError();
  base::Result<int> stoppedPID = disconnectWinWith(stateDir, recoverOnly, defaultWinDisconnectOps());
  if (!stoppedPID) return asInternalFailure(stoppedPID.error());
  if (!wantJSON) {
    return writeOutput(out, fmt::format("{}\n", inLanguage("disconnected, cleaned up (idempotent)", "已斷開並清理完畢（幂等）")));
  }
  emitJSON(out, {{"cleaned", true}, {"stopped_pid", *stoppedPID}});
  return {};
}

int runUninstallRecoverMode(std::string_view stateDir, bool wantJSON, std::FILE* out, std::FILE* errOut) {
  const auto fail = [&](const base::Error& err, int exitCode) {
    emitError(out, errOut, wantJSON, err);
    return exitCode;
  };
  if (!isElevated()) return fail(failAdminRequired(uninstallAdminDetail).AsError(), uninstallFailed);
  base::Result<std::optional<WinRunState>> loaded = LoadWinRunState(stateDir);
  if (!loaded) return fail(asInternalFailure(loaded.error()), uninstallFailed);
  const bool residual = loaded->has_value();
  if (residual && ownershipUnknown(**loaded)) {
    return fail(failInternal(unknownOwnershipDetail).AsError(), uninstallRefusedUnknownOwner);
  }
  base::Result<int> stopped = disconnectWinWith(stateDir, false, defaultWinDisconnectOps());
  if (!stopped) return fail(asInternalFailure(stopped.error()), uninstallFailed);

  if (wantJSON) {
    emitJSON(out, {{"recovered", true}, {"residual", residual}});
  } else {
    const std::string line = fmt::format("{}\n", inLanguage("network state restored (idempotent)", "網路狀態已還原（幂等）"));
    base::IgnoreError(writeOutput(out, line), "the network is restored; the exit code tells the uninstaller so");
  }
  return uninstallRecovered;
}

int runUninstallRecoverFlag(const std::vector<std::string>& arguments) {
  bool wantJSON = false;
  std::string language(langEnglish);
  std::string stateDir = DefaultWinStateDir();
  goFlagSet flags("uninstall-recover");
  flags.Bool(&wantJSON, "json", false, "machine-readable JSON output");
  flags.String(&language, "lang", std::string(langEnglish), "UI language: en | zh-Hant");
  flags.String(&stateDir, "state-dir", stateDir, "runtime state directory");
  if (auto code = flagParseExitCode(flags, flags.Parse(arguments))) return *code;
  SetLanguageFromFlag(language);
  setWinStateDir(stateDir);
  return runUninstallRecoverMode(winStateDir(), wantJSON, stdout, stderr);
}

}  // namespace tamrel::winclient
