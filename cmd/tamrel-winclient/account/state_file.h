// Small records of the state directory, written whole and moved over their
// name so that readers in other processes see the old or the new record.
// The directory may be the shared one, where other users can add entries,
// so the temporary file is always a new one under an unguessable name,
// created exclusively and never through a link planted there.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tamrel::winclient {

// How many taken temporary names a write steps over before it gives up.
inline constexpr int stateTemporaryAttempts = 16;

// Gives the distinguishing part of a temporary name; each call a new one.
using temporaryTokenSource = std::function<std::string()>;

// Sixteen random hex digits.
std::string randomTemporaryToken();

// name inside the host form of dir.
std::string stateFilePath(std::string_view dir, std::string_view name);

// dir and every missing parent, mode 0755.
base::Error createStateDirectory(std::string_view dir);

// Writes bytes to a new file "<path>.tmp-<token>" beside path, readable and
// writable by its owner only, and gives that file's path. A name that is
// already taken, by a file or a link, is left alone and another is drawn.
base::Result<std::string> writeStateTemporary(const std::string& path, std::string_view bytes,
                                              const temporaryTokenSource& nextToken = randomTemporaryToken);

// Renames temporary over path; on failure the temporary file is removed.
base::Error commitStateTemporary(const std::string& temporary, const std::string& path);

}  // namespace tamrel::winclient
