// Linux interface names are at most 15 bytes and may not hold "/", ":" or
// white space, while adapter names may be longer. A name that Linux cannot
// take is mapped, always the same way: its first 6 usable characters, "-",
// and 8 hex digits of a hash of the whole name (a long name beginning
// "Tamrel-" becomes "Tamrel-" and 8 hex digits), so the same adapter name
// always finds the same device.
#pragma once

#include <string>

namespace tamrel::platform::wintun_standin {

inline constexpr std::size_t kMaxInterfaceNameLen = 15;

std::string InterfaceNameFor(const std::string& adapter_name);

}  // namespace tamrel::platform::wintun_standin
