// Small text helpers of the rule parser and the decisions: white-space
// trimming as the rule syntax defines it and ASCII lower-casing of names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tamrel::splitrule {

// Removes white space at both ends: ASCII white space and the Unicode
// White_Space characters written in UTF-8 (NBSP, U+2000..U+200A, U+3000 …).
std::string_view TrimSpace(std::string_view text);

// Lower-cases ASCII capital letters only; every other byte stays as it is.
std::string AsciiLower(std::string_view text);
bool HasAsciiUpper(std::string_view text);

// Splits at every occurrence of sep; n separators give n + 1 fields.
std::vector<std::string_view> SplitAll(std::string_view text, char sep);

}  // namespace tamrel::splitrule
