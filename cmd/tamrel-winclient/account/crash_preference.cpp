#include "cmd/tamrel-winclient/account/crash_preference.h"

#include <string>

#include <nlohmann/json.hpp>

#include "cmd/tamrel-winclient/account/state_file.h"
#include "cmd/tamrel-winclient/account/state_file_record.h"
#include "cmd/tamrel-winclient/clientcore/fail_makers.h"
#include "cmd/tamrel-winclient/control/member_session_io.h"
#include "cmd/tamrel-winclient/control/member_session_time.h"

namespace tamrel::winclient {

namespace {

constexpr const char* kEnabledKey = "enabled";
constexpr const char* kUpdatedAtKey = "updated_at";

base::Error stepFailure(std::string_view step, const base::Error& cause) {
  return failInternal(std::string(step) + ": " + cause.Message()).AsError();
}

}  // namespace

bool crashReportingEnabled(std::string_view dir) {
  auto text = readFileIfExists(stateFilePath(dir, crashReportingFileName));
  if (!text || !*text) return true;
  auto record = parseStateRecord(**text);
  if (!record) return true;
  auto enabled = recordFlag(*record, kEnabledKey);
  if (!enabled) return true;
  return *enabled;
}

base::Error saveCrashReportingPrefs(std::string_view dir, bool enabled, const base::Clock& clock) {
  if (auto err = createStateDirectory(dir)) return stepFailure("创建状态目录失败", err);
  CrashReportingPrefs prefs{.Enabled = enabled, .UpdatedAt = clock.WallNow()};
  nlohmann::ordered_json record;
  record[kEnabledKey] = prefs.Enabled;
  record[kUpdatedAtKey] = formatIssuedAt(prefs.UpdatedAt);
  auto bytes = encodeStateRecord(record);
  if (!bytes) return stepFailure("序列化崩溃上报开关失败", bytes.error());
  const std::string path = stateFilePath(dir, crashReportingFileName);
  auto temporary = writeStateTemporary(path, *bytes);
  if (!temporary) return stepFailure("写崩溃上报开关失败", temporary.error());
  if (auto err = commitStateTemporary(*temporary, path)) return stepFailure("提交崩溃上报开关失败", err);
  return {};
}

}  // namespace tamrel::winclient
