// Writing files that everybody may read and only SYSTEM and Administrators
// may change, and the run-state file's writer and reader, which use those
// rules in the shared directory and plain files anywhere else.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cmd/tamrel-winclient/service/ipc_security_attributes.h"

namespace tamrel::winclient {

// The largest run-state file read from the shared directory.
inline constexpr std::size_t maxSharedWinStateBytes = 8 * 1024 * 1024;

// "Windows shared state exceeds its size limit".
extern const base::Error errWinSharedStateTooLarge;

// Replaces the file at path (a Windows path) whole with bytes, owned by
// SYSTEM or Administrators, readable by Users: a temporary file beside it,
// flushed, then moved over it with write-through. Readers see the old file
// or the new one, never a part.
base::Error publishIPCReadOnly(const std::string& path, std::string_view bytes);

// The run-state file's writer: publishIPCReadOnly in the shared directory,
// elsewhere a temporary file in the same directory renamed over the target.
base::Error writeWinStateBytes(const std::string& path, std::string_view bytes);

// The run-state file's reader: none when the file does not exist. In the
// shared directory the file must pass the trust checks with public read
// (errUntrustedIPCFile) and hold at most maxSharedWinStateBytes
// (errWinSharedStateTooLarge); elsewhere the whole file is read.
base::Result<std::optional<std::string>> readWinStateBytes(const std::string& path);

}  // namespace tamrel::winclient
