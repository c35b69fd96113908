#include "splitrule/rules_json.h"

#include <nlohmann/json.hpp>

namespace tamrel::splitrule {

std::optional<std::vector<std::string>> ParseRulesJSON(std::string_view text) {
  if (text.empty()) return std::nullopt;
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return std::nullopt;
  if (doc.is_null()) return std::vector<std::string>{};
  if (!doc.is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(doc.size());
  for (const auto& element : doc) {
    if (!element.is_string()) return std::nullopt;
    out.push_back(element.get<std::string>());
  }
  return out;
}

std::string StringsJSON(const std::vector<std::string>& texts) {
  try {
    return nlohmann::json(texts).dump();
  } catch (const nlohmann::json::exception&) {
    return "[]";
  }
}

}  // namespace tamrel::splitrule
