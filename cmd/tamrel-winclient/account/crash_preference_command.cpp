#include "cmd/tamrel-winclient/account/crash_preference_command.h"

#include <string>

#include "base/text.h"
#include "cmd/tamrel-winclient/account/command_output.h"
#include "cmd/tamrel-winclient/account/crash_preference.h"
#include "cmd/tamrel-winclient/clientcore/classified_error.h"
#include "cmd/tamrel-winclient/clientcore/language.h"
#include "cmd/tamrel-winclient/clientcore/output.h"

namespace tamrel::winclient {

namespace {

std::string_view statusLine(bool enabled) {
  if (langIsTraditionalChinese()) return enabled ? "崩潰報告：開\n" : "崩潰報告：關（不再發送任何崩潰報告）\n";
  return enabled ? "Crash reporting: on\n" : "Crash reporting: off (no crash reports are sent)\n";
}

std::string_view changedLine(bool enabled) {
  if (langIsTraditionalChinese()) {
    return enabled ? "已開啟崩潰報告。崩潰報告將會發送。\n" : "已關閉崩潰報告。不再發送任何崩潰報告。\n";
  }
  return enabled ? "Crash reporting enabled. Crash reports are sent.\n"
                 : "Crash reporting disabled. No crash reports will be sent.\n";
}

base::Error report(bool enabled, bool wantJSON, std::FILE* out, std::string_view line) {
  if (wantJSON) {
    emitJSON(out, {{"crash_reporting_enabled", enabled}});
    return {};
  }
  return asInternalFailure(writeOutput(out, line));
}

}  // namespace

base::Error runCrashReporting(std::string_view dir, std::string_view action, bool wantJSON, std::FILE* out,
                              const base::Clock& clock) {
  const std::string normalized = base::AsciiLower(base::TrimSpace(action));
  if (normalized.empty()) {
    const bool enabled = crashReportingEnabled(dir);
    return report(enabled, wantJSON, out, statusLine(enabled));
  }
  if (normalized != "on" && normalized != "off") {
    return classifiedError{.Kind = guiFailTunPermission,
                           .Code = "config_error",
                           .Detail = "crash-reporting action must be on|off",
                           .En = "Action must be one of: on, off.",
                           .Zh = "動作只能是：on、off。"}
        .AsError();
  }
  const bool enabled = normalized == "on";
  if (auto err = saveCrashReportingPrefs(dir, enabled, clock)) return err;
  return report(enabled, wantJSON, out, changedLine(enabled));
}

}  // namespace tamrel::winclient
