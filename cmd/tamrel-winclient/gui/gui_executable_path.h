// The full path of the running program, which the autostart value names.
#pragma once

#include <optional>
#include <string>

namespace tamrel::winclient {

// None when the system cannot say.
std::optional<std::string> runningExecutablePath();

}  // namespace tamrel::winclient
