// The Windows system directory, as the system reports it to a program
// ("C:\Windows\System32" here, in drive form).
#pragma once

#include <cstdint>

#include "platform/windows_types.h"

namespace tamrel::platform {

using UINT = std::uint32_t;

// Copies the path with its terminating zero into buffer (size characters)
// and gives its length; when it does not fit, gives the size needed with
// the zero and copies nothing.
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size);

}  // namespace tamrel::platform
