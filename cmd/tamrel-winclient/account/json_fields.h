// Reading the fields of the control plane's "data" objects for the account
// views: a text only from a JSON string, a flag only from a JSON boolean, a
// whole number from a number or a numeric text, and the objects of a list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tamrel::winclient {

// A number truncated toward zero and held within the signed 64-bit range; a
// text read the way a formatted scan reads an integer (leading blanks,
// optional sign, digits; what follows is ignored), 0 when it holds none or
// one beyond that range. A missing key, an object that is none, or any other
// value: 0.
std::int64_t int64Field(const nlohmann::json& object, std::string_view key);

// The value when it is a JSON string, else empty.
std::string textField(const nlohmann::json& object, std::string_view key);

// The value when it is a JSON boolean, else fallback.
bool flagField(const nlohmann::json& object, std::string_view key, bool fallback = false);

// The value when it is a JSON object, else null.
const nlohmann::json* objectField(const nlohmann::json& object, std::string_view key);

// The elements of the list under key that are objects, in order; none when
// the value is no list.
std::vector<const nlohmann::json*> objectElements(const nlohmann::json& object, std::string_view key);

}  // namespace tamrel::winclient
