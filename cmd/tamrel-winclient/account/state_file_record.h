// The JSON layout the small state records share: an object indented with
// two spaces, keys in the order written, no final line end; read back the
// way a lenient reader does, where a missing or null key is its zero value
// but a value of the wrong type makes the record corrupt.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/error.h"

namespace tamrel::winclient {

base::Result<std::string> encodeStateRecord(const nlohmann::ordered_json& record);

// The record's object; an error for text that is not one JSON object.
base::Result<nlohmann::json> parseStateRecord(const std::string& text);

// The key's flag; false when it is missing or null.
base::Result<bool> recordFlag(const nlohmann::json& record, const char* key);

// The key's RFC 3339 time; the zero time when it is missing or null.
base::Result<base::WallTime> recordTime(const nlohmann::json& record, const char* key);

}  // namespace tamrel::winclient
