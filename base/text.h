// Small text helpers shared by the parsers of outside text (rules, JSON
// keys, entry candidates, HTTP headers): white-space trimming and ASCII
// case folding of names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tamrel::base {

// Removes white space at both ends: ASCII white space and the Unicode
// White_Space characters written in UTF-8 (NBSP, U+2000..U+200A, U+3000 …).
std::string_view TrimSpace(std::string_view text);

// Whether any of those white-space characters occurs in text.
bool ContainsSpace(std::string_view text);

// Lower-cases ASCII capital letters only; every other byte stays as it is.
std::string AsciiLower(std::string_view text);
// Whether a and b are equal once ASCII capitals are lowered.
bool EqualFoldASCII(std::string_view a, std::string_view b);
bool HasAsciiUpper(std::string_view text);

// Splits at every occurrence of sep; n separators give n + 1 fields.
std::vector<std::string_view> SplitAll(std::string_view text, char sep);

}  // namespace tamrel::base
