// Text helpers of the package: white space trimmed from names and addresses,
// and the %q forms of its messages (a text in double quotes with escapes, one
// character in single quotes).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tamrel::wintun {

// text without the white space at both ends.
std::string_view trimSpace(std::string_view text);

std::string quoteText(std::string_view text);
std::string quoteChar(std::uint8_t byte);

}  // namespace tamrel::wintun
