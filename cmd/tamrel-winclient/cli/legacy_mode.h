// The older flag-only mode: the background service (-service), the
// single-window GUI (-gui, -start-minimized) or a console connect.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tamrel::winclient {

// What the single-window GUI is started with: the raw flag texts, the
// resolved control-plane base, whether -lang was given, and the crash
// report endpoint after the environment.
struct guiLaunch {
  std::string cfgPath{};
  std::string server{};
  std::string psk{};
  std::string adapter{};
  std::string address{};
  std::string dns{};
  std::string routes{};
  std::string userID{};
  std::string userName{};
  std::string apiBase{};
  bool langGiven = false;
  bool startMinimized = false;
  std::string crashURL{};
};

// Runs the GUI until its window closes.
using guiRunner = std::function<base::Error(const guiLaunch& launch)>;

// programName names the flag set in its usage line; arguments are all the
// program's arguments. The exit code: 0 once the service, the GUI or the
// console connect ended well, 1 after a failure, 2 after a flag error.
int runLegacy(const std::string& programName, const std::vector<std::string>& arguments, const guiRunner& runGUI);

}  // namespace tamrel::winclient
