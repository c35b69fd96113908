// The layout of the run-state file: two spaces per level, one key per line,
// and strings safe to paste into HTML (the front end shows them) and always
// valid UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamrel::winclient {

// text as a JSON string: "<", ">" and "&" as \u003c, \u003e and \u0026,
// control characters escaped, each byte that is not part of valid UTF-8 as
// \ufffd.
std::string quotedJSON(std::string_view text);

// A key and its value, the value already laid out for the member's depth.
using jsonMember = std::pair<std::string_view, std::string>;

// An object or array whose own line starts at depth (0 at the top); its
// members sit at depth + 1, so values passed in must be laid out for that.
// Empty ones are "{}" and "[]".
std::string jsonObjectText(const std::vector<jsonMember>& members, int depth);
std::string jsonArrayText(const std::vector<std::string>& items, int depth);

}  // namespace tamrel::winclient
