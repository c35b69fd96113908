#include "cmd/tamrel-winclient/cli/process_setup.h"

#include <cstdlib>

#include "bridge/crash_report.h"
#include "cmd/tamrel-winclient/clientcore/scrub.h"
#include "cmd/tamrel-winclient/control/member_sign_in.h"

namespace tamrel::winclient {

namespace {

constexpr std::string_view kCrashPlatform = "windows";
constexpr std::string_view kCrashClientType = "windows";

}  // namespace

std::string flagOrEnvironment(std::string_view flag, std::string_view variable) {
  if (!flag.empty()) return std::string(flag);
  const char* value = std::getenv(std::string(variable).c_str());
  return value == nullptr ? std::string() : std::string(value);
}

void installClientCrashHandler(std::string reportURL, std::string userRef) {
  bridge::InstallCrashHandler(bridge::CrashConfig{
      .ReportURL = std::move(reportURL),
      .AppVersion = std::string(winclientAppVersion),
      .Platform = std::string(kCrashPlatform),
      .ClientType = std::string(kCrashClientType),
      .UserRef = std::move(userRef),
      .DeviceRef = {},
      .SpoolDir = {},
      .scrub = [](std::string_view text) { return scrubVisible(text); },
  });
}

}  // namespace tamrel::winclient
