#include "bridge/crash_record.h"

#include <ctime>
#include <exception>

#include <nlohmann/json.hpp>

namespace tamrel::bridge {
namespace {

using ordered_json = nlohmann::ordered_json;

constexpr const char* recordKeys[] = {"kind",     "message",  "stack",           "platform", "app_version",
                                      "client_type", "user_ref", "client_device_ref", "at"};

ordered_json recordObject(const crashRecord& record) {
  ordered_json object = ordered_json::object();
  object["kind"] = record.kind;
  object["message"] = record.message;
  object["stack"] = record.stack;
  object["platform"] = record.platform;
  object["app_version"] = record.appVersion;
  object["client_type"] = record.clientType;
  object["user_ref"] = record.userRef;
  object["client_device_ref"] = record.clientDeviceRef;
  object["at"] = record.at;
  return object;
}

base::Result<std::string> compact(const ordered_json& object) {
  try {
    return object.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return base::Fail(base::NewError(e.what()));
  }
}

}  // namespace

base::Result<std::string> encodeCrashRecord(const crashRecord& record) { return compact(recordObject(record)); }

base::Result<std::string> encodeCrashUpload(const crashRecord& record) {
  ordered_json object = recordObject(record);
  object["breadcrumbs"] = ordered_json::array();
  return compact(object);
}

bool decodesAsCrashRecord(std::string_view line) {
  const auto parsed = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return false;
  for (const char* key : recordKeys) {
    const auto field = parsed.find(key);
    if (field != parsed.end() && !field->is_string() && !field->is_null()) return false;
  }
  return true;
}

std::string crashTimestamp(std::chrono::system_clock::time_point t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text, n);
}

}  // namespace tamrel::bridge
