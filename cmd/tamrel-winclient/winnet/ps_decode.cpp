#include "cmd/tamrel-winclient/winnet/ps_decode.h"

#include "cmd/tamrel-winclient/winnet/powershell.h"

namespace tamrel::winclient {

const base::Error errInvalidPSOutput = base::NewError("invalid Windows network inspection");

base::Result<std::string> psTextField(const nlohmann::json& object, std::string_view name) {
  const nlohmann::json* field = psField(object, name);
  if (field == nullptr || field->is_null()) return std::string();
  if (!field->is_string()) return base::Fail(errInvalidPSOutput);
  return field->get<std::string>();
}

base::Result<std::int64_t> psIntegerField(const nlohmann::json& object, std::string_view name) {
  const nlohmann::json* field = psField(object, name);
  if (field == nullptr || field->is_null()) return std::int64_t{0};
  if (!field->is_number_integer()) return base::Fail(errInvalidPSOutput);
  return field->get<std::int64_t>();
}

base::Result<bool> psFlagField(const nlohmann::json& object, std::string_view name) {
  const nlohmann::json* field = psField(object, name);
  if (field == nullptr || field->is_null()) return false;
  if (!field->is_boolean()) return base::Fail(errInvalidPSOutput);
  return field->get<bool>();
}

base::Result<std::vector<std::string>> psTextListField(const nlohmann::json& object, std::string_view name) {
  const nlohmann::json* field = psField(object, name);
  std::vector<std::string> texts;
  if (field == nullptr || field->is_null()) return texts;
  if (field->is_string()) {
    texts.push_back(field->get<std::string>());
    return texts;
  }
  if (!field->is_array()) return base::Fail(errInvalidPSOutput);
  for (const nlohmann::json& element : *field) {
    if (!element.is_string()) return base::Fail(errInvalidPSOutput);
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

}  // namespace tamrel::winclient
