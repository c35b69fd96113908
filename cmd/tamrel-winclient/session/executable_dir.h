// Where the running program lives, for the state directory of a user
// without a local application-data folder.
#pragma once

#include <optional>
#include <string>

namespace tamrel::winclient {

// The directory of the running executable; none when it cannot be found.
std::optional<std::string> runningExecutableDir();

}  // namespace tamrel::winclient
