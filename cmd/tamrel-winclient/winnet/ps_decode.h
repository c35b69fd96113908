// Reading the fields of a script's decoded JSON output the way PowerShell
// writes them: names without regard to case, a missing or null field as the
// empty value, and a list of one that ConvertTo-Json may print as the bare
// element.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace tamrel::winclient {

// Output that does not decode, or whose shape is not what the script prints
// (a field of another type).
extern const base::Error errInvalidPSOutput;

base::Result<std::string> psTextField(const nlohmann::json& object, std::string_view name);
base::Result<std::int64_t> psIntegerField(const nlohmann::json& object, std::string_view name);
base::Result<bool> psFlagField(const nlohmann::json& object, std::string_view name);
base::Result<std::vector<std::string>> psTextListField(const nlohmann::json& object, std::string_view name);

}  // namespace tamrel::winclient
