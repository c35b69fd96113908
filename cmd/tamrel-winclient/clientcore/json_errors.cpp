#include "cmd/tamrel-winclient/clientcore/json_errors.h"

#include <fmt/format.h>

namespace tamrel::winclient {

const base::Error ErrJSONDecode = base::NewError("invalid JSON");

namespace {

// The library's exception ids are grouped by hundreds, one group a kind.
std::string_view kindOf(int id) {
  switch (id / 100) {
    case 1: return "parse error";
    case 2: return "invalid iterator";
    case 3: return "type error";
    case 4: return "out of range";
    default: return "decode error";
  }
}

}  // namespace

base::Error jsonDecodeError(const nlohmann::json::exception& failure) {
  std::string text = fmt::format("{}: {} {}", ErrJSONDecode.Message(), kindOf(failure.id), failure.id);
  if (const auto* parse = dynamic_cast<const nlohmann::json::parse_error*>(&failure); parse && parse->byte > 0) {
    text += fmt::format(" at byte {}", parse->byte);
  }
  return base::WrapText(std::move(text), ErrJSONDecode);
}

base::Result<keyedObject> parseKeyedObject(std::string_view bytes, std::string_view what, bool nullIsEmpty) {
  using json = nlohmann::json;
  std::vector<std::string> keys;
  auto recordKeys = [&keys](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1) keys.push_back(parsed.get<std::string>());
    return true;
  };
  try {
    json document = json::parse(bytes.begin(), bytes.end(), recordKeys);
    if (nullIsEmpty && document.is_null()) return keyedObject{json::object(), {}};
    if (!document.is_object()) return base::Fail(base::Errorf("type error: the {} must be a JSON object", what));
    return keyedObject{std::move(document), std::move(keys)};
  } catch (const json::exception& failure) {
    return base::Fail(jsonDecodeError(failure));
  }
}

}  // namespace tamrel::winclient
