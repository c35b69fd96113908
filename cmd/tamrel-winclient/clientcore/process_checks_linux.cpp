// The stand-ins for the process and token queries: kill(pid, 0) and the
// state field of /proc/PID/stat in place of opening the process and reading
// its exit code; the effective user ID in place of the token's elevation.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <string>

#include "cmd/tamrel-winclient/clientcore/process_checks.h"

namespace tamrel::winclient {

namespace {

constexpr int kNoOverride = -1;
constinit std::atomic<int> elevationOverride{kNoOverride};

// A zombie has exited; only its exit code waits to be collected, as with a
// Windows process that is no longer active.
bool isZombie(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The command name in parentheses may itself hold blanks and ")".
  std::size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return false;
  return line[close + 2] == 'Z';
}

}  // namespace

bool processAlive(int pid) {
  if (pid <= 0) return false;
  if (kill(pid, 0) != 0) return errno != ESRCH;
  return !isZombie(pid);
}

bool isElevated() {
  int forced = elevationOverride.load();
  if (forced != kNoOverride) return forced != 0;
  return geteuid() == 0;
}

scopedElevationOverride::scopedElevationOverride(bool elevated)
    : previous_(elevationOverride.exchange(elevated ? 1 : 0)) {}

scopedElevationOverride::~scopedElevationOverride() { elevationOverride.store(previous_); }

}  // namespace tamrel::winclient
