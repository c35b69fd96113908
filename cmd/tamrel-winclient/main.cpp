// The tunnel client's entry point: everything is reached through the command
// line's dispatch; the flag-only mode runs the single-window GUI.
#include <string>
#include <vector>

#include "cmd/tamrel-winclient/cli/entry.h"
#include "cmd/tamrel-winclient/connect/lingering_tasks.h"
#include "cmd/tamrel-winclient/gui/gui_run.h"

namespace {

// The GUI shows or logs its own failures, so its end is never an error.
tamrel::base::Error runSingleWindowGUI(const tamrel::winclient::guiLaunch& launch) {
  tamrel::winclient::runGUI(launch);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const int code = tamrel::winclient::runMain(argc > 0 ? argv[0] : "tamrel-winclient", arguments, runSingleWindowGUI);
  // A dial given up on, or an update check, may still run; they use what
  // the process tears down once main returns.
  tamrel::winclient::finishLingeringTasks();
  return code;
}
