// Texts of Windows calls as the script's records keep them (UTF-8).
#pragma once

#include <cstddef>
#include <string>

#include "platform/windows_types.h"

namespace tamrel::platform::win32k {

// The UTF-16 text up to its zero, or up to max_chars for a fixed field that
// may fill its array without one; an unpaired surrogate becomes U+FFFD, so a
// record never drops the rest of a text. Empty for null.
std::string RecordedText(LPCWSTR text, std::size_t max_chars = std::string::npos);

}  // namespace tamrel::platform::win32k
