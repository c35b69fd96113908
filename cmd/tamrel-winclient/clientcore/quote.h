// A text in double quotes with escapes, so raw input written into a log
// line shows exactly what was typed, invisible characters included.
#pragma once

#include <string>
#include <string_view>

namespace tamrel::winclient {

// `"` and `\` escaped; control characters, invisible blanks and format
// characters as \n, \t, \xHH or \uHHHH; bytes that are not UTF-8 as \xHH;
// every other character as it is.
std::string quoteText(std::string_view text);

}  // namespace tamrel::winclient
