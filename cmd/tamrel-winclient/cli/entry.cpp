#include "cmd/tamrel-winclient/cli/entry.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string_view>

#include "bridge/crash_report.h"
#include "bridge/crash_stack.h"
#include "cmd/tamrel-winclient/build_id.h"
#include "cmd/tamrel-winclient/cli/disconnect_command.h"
#include "cmd/tamrel-winclient/cli/subcommands.h"
#include "cmd/tamrel-winclient/cli/usage_text.h"
#include "cmd/tamrel-winclient/clientcore/output.h"
#include "cmd/tamrel-winclient/clientcore/scrub.h"
#include "cmd/tamrel-winclient/updates/qt_update_command.h"
#include "cmd/tamrel-winclient/updates/qt_update_production.h"

namespace tamrel::winclient {

namespace {

bool asksHelp(std::string_view arg) { return arg == "-h" || arg == "--help"; }

int dispatch(const std::string& programName, const std::vector<std::string>& arguments, const guiRunner& runGUI) {
  if (arguments.empty()) return runLegacy(programName, arguments, runGUI);
  const std::string& first = arguments.front();
  const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
  if (first == qtUpdateCheckCommand || first == qtUpdateStageCommand) {
    return runQtUpdateCommand(first, rest, buildID, qtProductionUpdateDeps(), std::cout);
  }
  if (first == "help" || asksHelp(first) || std::any_of(rest.begin(), rest.end(), asksHelp)) {
    std::fputs(usageText().c_str(), stdout);
    return 0;
  }
  if (first == "--uninstall-recover" || first == "-uninstall-recover") return runUninstallRecoverFlag(rest);
  if (first == "version" || first == "-version" || first == "--version") {
    std::printf("%s\n", buildID);
    return 0;
  }
  if (isSubcommand(first)) return runSubcommand(first, rest);
  if (!first.starts_with('-')) {
    std::fprintf(stderr, "unknown command: %s\n%s", first.c_str(), usageText().c_str());
    return unknownCommandExitCode;
  }
  return runLegacy(programName, arguments, runGUI);
}

// A failure nobody caught on the main road: reported as a crash, then the
// internal-error line.
int endAfterPanic(std::string_view what) {
  bridge::ReportCrash("panic", scrubVisible(what), scrubVisible(bridge::captureStackTrace()));
  const recoveredFailure failure = recoverOutcome(what);
  std::fprintf(stderr, "%s\n", failure.line.c_str());
  return failure.exitCode;
}

}  // namespace

int runMain(const std::string& programName, const std::vector<std::string>& arguments, const guiRunner& runGUI) {
  try {
    return dispatch(programName, arguments, runGUI);
  } catch (const std::exception& e) {
    return endAfterPanic(e.what());
  } catch (...) {
    return endAfterPanic("unknown exception");
  }
}

}  // namespace tamrel::winclient
