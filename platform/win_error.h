// Windows error numbers as error values.
#pragma once

#include "base/error.h"
#include "platform/windows_types.h"

namespace tamrel::platform {

using base::kWindowsErrorCategory;

// The error of a Windows call that failed with code: the system's message
// text, with the code testable through Code(kWindowsErrorCategory).
base::Error WinError(DWORD code);

// WinError of the calling thread's last error.
base::Error LastWinError();

}  // namespace tamrel::platform
