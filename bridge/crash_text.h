// Cleaning of the texts that go into a crash record: a record is one line of
// the spool, so line breaks and NULs go, and a runaway message or stack trace
// is cut to a bounded number of characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tamrel::bridge {

inline constexpr std::size_t crashMessageMaxChars = 500;
inline constexpr std::size_t crashStackMaxChars = 8192;

// text without NUL, CR and LF, cut to its first limit characters (Unicode
// code points; a byte that does not begin a valid UTF-8 sequence counts as
// one character and is kept as it is).
std::string sanitizeCrashText(std::string_view text, std::size_t limit);

}  // namespace tamrel::bridge
