// The few file operations the session file needs, with errors that name
// the operation and the path ("open <path>: Permission denied").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tamrel::winclient {

// The whole file; none when it does not exist.
base::Result<std::optional<std::string>> readFileIfExists(const std::string& path);

// Creates or truncates path, readable and writable by its owner only when
// it is created, and writes bytes whole to stable storage.
base::Error writeOwnerOnlyFile(const std::string& path, std::string_view bytes);

}  // namespace tamrel::winclient
