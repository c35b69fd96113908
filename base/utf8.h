// Reading UTF-8 one character at a time, for the code that must tell
// well-formed text from bytes that only look like it (escaping, cutting at
// character boundaries, refusing what a peer would misread).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace tamrel::base {

struct UTF8Char {
  char32_t code = 0;
  std::size_t length = 0;  // bytes, 1 to 4
};

// The character at the start of text when it is well formed: the shortest
// form, no surrogate, at most U+10FFFF. None otherwise, and for empty text.
std::optional<UTF8Char> DecodeUTF8(std::string_view text);

}  // namespace tamrel::base
