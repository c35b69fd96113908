// Version texts of the client as the control plane and this program compare
// them: dot-separated numbers, with build metadata ("+…") and a pre-release
// part ("-…") carrying no weight.
#pragma once

#include <cstdint>
#include <string_view>

namespace tamrel::winclient {

// Letters, digits, ".", "+" and "-" only, and what is left before "+" and
// "-" is one or more dot-separated runs of digits.
bool isPlausibleTamrelVersion(std::string_view text);

// 1 when a is newer than b, -1 when older, 0 when equal, by the first three
// numbers (the third keeps any further dots, so 1.2.3.9 equals 1.2.3).
int compareTamrelVersions(std::string_view a, std::string_view b);

// The leading decimal number of a segment, after blanks and an optional
// sign; 0 when there is none, when it is negative, or when it would overflow.
std::int64_t parseVersionSeg(std::string_view segment);

}  // namespace tamrel::winclient
