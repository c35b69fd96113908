// The lifecycle lock file of the shared directory: created with a
// descriptor that gives Users nothing, checked on every open, and an empty
// lock file left by older versions (unprotected, inherited DACL) converted
// to that descriptor.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "cmd/tamrel-winclient/service/ipc_handle.h"
#include "platform/winnt_security.h"

namespace tamrel::winclient {

inline constexpr std::string_view sharedLifecycleLockName = "lifecycle.lock";

// Opens or creates the lock file at path (a Windows path in the shared
// directory) for reading and writing while its directories are held, and
// checks it; a file that fails is converted once and checked again. The
// caller locks its first byte.
base::Result<ipcHandle> openSharedLifecycleLock(const std::string& path);

// Gives an older lock file the protected lock DACL: it must be an empty,
// single-link regular file owned by SYSTEM or Administrators, with an
// unprotected DACL in which only SYSTEM and Administrators may change
// permissions or ownership, and nobody may hold its lock. flags are the
// CreateFileW flags of the open.
base::Error protectLegacyLifecycleLock(const std::string& path, platform::DWORD flags);

}  // namespace tamrel::winclient
