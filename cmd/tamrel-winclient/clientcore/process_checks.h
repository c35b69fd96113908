// Small questions about processes and the current user that status,
// restore and connect code asks: is a recorded process still there, is it
// the program we think it is, and does this process run elevated.
#pragma once

#include <string>
#include <string_view>

namespace tamrel::winclient {

// Whether the process exists; IDs of 0 or less never do. A process that
// exists but may not be examined counts as alive; one that has exited and
// only awaits its parent does not.
bool processAlive(int pid);

// The image name ("tamrel-winclient.exe") that the system's process list
// gives for pid; empty when the list cannot be had or names no process.
std::string processImageName(int pid);

// The image name in the output of tasklist /NH /FO CSV: the first field
// that holds ".exe" or ".EXE"; empty for an empty output or the list's
// "no such process" notice (in English or Chinese).
std::string tasklistImageName(std::string_view output);

// Whether pid runs the executable named image (letter case aside).
bool processMatches(int pid, std::string_view image);

// Whether this process runs with administrator rights.
bool isElevated();

// Makes isElevated answer elevated while it lives, for tests that run as
// the administrator yet need to see the other answer (or the reverse).
class scopedElevationOverride {
 public:
  explicit scopedElevationOverride(bool elevated);
  ~scopedElevationOverride();
  scopedElevationOverride(const scopedElevationOverride&) = delete;
  scopedElevationOverride& operator=(const scopedElevationOverride&) = delete;

 private:
  int previous_;
};

}  // namespace tamrel::winclient
