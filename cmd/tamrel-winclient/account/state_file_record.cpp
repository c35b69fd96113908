/*
 * Converts state records between JSON text and values, returning errors instead of throwing.
 * Readers parse first, then fetch single fields; an absent field gets a default, but one of the
 * wrong type is an error.
 */
#include "cmd/tamrel-winclient/account/state_file_record.h"

#include "cmd/tamrel-winclient/control/member_session_time.h"

namespace tamrel::winclient {

base::Result<std::string> encodeStateRecord(const nlohmann::ordered_json& record) {
  try {
    // Throws when a string in the record is not valid UTF-8.
    return record.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return base::Fail(base::NewError(e.what()));
  }
}

base::Result<nlohmann::json> parseStateRecord(const std::string& text) {
  // The false turns exceptions off, so bad text comes back as a discarded value.
  nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded()) return base::Fail(base::NewError("invalid JSON"));
  if (!document.is_object()) return base::Fail(base::Errorf("JSON {} is not an object", document.type_name()));
  return document;
}

base::Result<bool> recordFlag(const nlohmann::json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return false;
  // The string "true" fails here and is not converted.
  if (!it->is_boolean()) return base::Fail(base::Errorf("\"{}\" is not a boolean", key));
  return it->get<bool>();
}

base::Result<base::WallTime> recordTime(const nlohmann::json& record, const char* key) {
  auto it = record.find(key);
  // A missing or null time gives a default WallTime, so callers cannot tell the two apart.
  if (it == record.end() || it->is_null()) return base::WallTime{};
  if (!it->is_string()) return base::Fail(base::Errorf("\"{}\" is not a time string", key));
  auto time = parseIssuedAt(it->get_ref<const std::string&>());
  if (!time) return base::Fail(base::Errorf("\"{}\" is not an RFC 3339 time", key));
  return *time;
}

}  // namespace tamrel::winclient
