// The %q forms of the package's messages: a text in double quotes with
// escapes, and one character in single quotes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tamrel::wintun {

std::string quoteText(std::string_view text);
std::string quoteChar(std::uint8_t byte);

}  // namespace tamrel::wintun
