#include "cmd/tamrel-winclient/account/json_fields.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace tamrel::winclient {

namespace {

using Limits = std::numeric_limits<std::int64_t>;

const nlohmann::json* fieldOf(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Converting a double outside the int64 range is undefined, so the range is
// checked first; 2^63 itself is already outside it.
std::int64_t truncatedDouble(double value) {
  if (std::isnan(value)) return 0;
  constexpr double twoTo63 = 9223372036854775808.0;
  if (value >= twoTo63) return Limits::max();
  if (value <= -twoTo63) return Limits::min();
  return static_cast<std::int64_t>(value);
}

bool isScanBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::int64_t scannedInteger(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && isScanBlank(text[start])) ++start;
  text.remove_prefix(start);
  // from_chars takes a "-" but no "+".
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return 0;
  }
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (error != std::errc()) return 0;
  return value;
}

}  // namespace

std::int64_t int64Field(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = fieldOf(object, key);
  if (value == nullptr) return 0;
  switch (value->type()) {
    case nlohmann::json::value_t::number_integer:
      return value->get<std::int64_t>();
    case nlohmann::json::value_t::number_unsigned: {
      auto magnitude = value->get<std::uint64_t>();
      return magnitude > static_cast<std::uint64_t>(Limits::max()) ? Limits::max()
                                                                    : static_cast<std::int64_t>(magnitude);
    }
    case nlohmann::json::value_t::number_float:
      return truncatedDouble(value->get<double>());
    case nlohmann::json::value_t::string:
      return scannedInteger(value->get_ref<const std::string&>());
    default:
      return 0;
  }
}

std::string textField(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = fieldOf(object, key);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

bool flagField(const nlohmann::json& object, std::string_view key, bool fallback) {
  const nlohmann::json* value = fieldOf(object, key);
  return value != nullptr && value->is_boolean() ? value->get<bool>() : fallback;
}

const nlohmann::json* objectField(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = fieldOf(object, key);
  return value != nullptr && value->is_object() ? value : nullptr;
}

std::vector<const nlohmann::json*> objectElements(const nlohmann::json& object, std::string_view key) {
  std::vector<const nlohmann::json*> elements;
  const nlohmann::json* list = fieldOf(object, key);
  if (list == nullptr || !list->is_array()) return elements;
  for (const nlohmann::json& element : *list) {
    if (element.is_object()) elements.push_back(&element);
  }
  return elements;
}

}  // namespace tamrel::winclient
