// For the security stand-in: the Linux side of a handle that CreateFileW
// made, so that GetSecurityInfo and SetSecurityInfo work on the same open
// file and honour the handle's access rights.
#pragma once

#include <optional>

#include "platform/winnt_security.h"

namespace tamrel::platform {

struct OpenFileView {
  int fd;
  ACCESS_MASK access;  // generic rights mapped to the file rights they grant
};

// Nothing (with ERROR_INVALID_HANDLE as the last error) for anything that
// is not an open file handle.
std::optional<OpenFileView> OpenFileOf(HANDLE file);

}  // namespace tamrel::platform
