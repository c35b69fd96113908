// The JSON form in which the connect chain carries rule lists: an array of
// rule-line texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamrel::splitrule {

// The strings of a JSON array of strings (null counts as an empty array);
// none for an empty text or anything else. The lines are not parsed here.
std::optional<std::vector<std::string>> ParseRulesJSON(std::string_view text);

// A compact JSON array of the texts; "[]" for an empty list or when the
// texts cannot be encoded.
std::string StringsJSON(const std::vector<std::string>& texts);

}  // namespace tamrel::splitrule
