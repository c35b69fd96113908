// RemoveDirectoryW: removes an empty directory, refused while a handle of
// this process holds it open without delete sharing, as on Windows.
#pragma once

#include "platform/windows_types.h"

namespace tamrel::platform {

BOOL RemoveDirectoryW(LPCWSTR path_name);

}  // namespace tamrel::platform
