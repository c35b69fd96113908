// What stands in for the shell behind ShellExecuteExW: one launcher for the
// process, which sees every launch request and decides its outcome, as the
// shell and the user at its elevation prompt would.
#pragma once

#include <string>

#include "platform/windows_types.h"

namespace tamrel::platform {

struct ShellLaunchRequest {
  std::u16string verb;
  std::u16string file;
  std::u16string parameters;
  std::u16string directory;
  int show = 0;
  bool wantsProcess = false;  // SEE_MASK_NOCLOSEPROCESS
  bool synchronous = false;   // SEE_MASK_NOASYNC
  bool hasOwner = false;
};

struct ShellLaunchOutcome {
  DWORD error = ERROR_SUCCESS;  // ERROR_SUCCESS: started
  // A handle standing for the started process, given to the caller when it
  // asked for one; null when the launch reports none.
  HANDLE process = nullptr;
};

class ShellLauncher {
 public:
  virtual ~ShellLauncher() = default;
  // Called on the launching thread.
  virtual ShellLaunchOutcome Launch(const ShellLaunchRequest& request) = 0;
};

// Installs launcher for all threads, or removes it with null. The caller
// keeps it alive while installed.
void SetShellLauncher(ShellLauncher* launcher);

}  // namespace tamrel::platform
