#include "cmd/tamrel-winclient/clientcore/builtin_settings.h"

#include <array>
#include <cstddef>
#include <mutex>
#include <utility>

#include "bridge/update_key.h"

namespace tamrel::winclient {

namespace {

constexpr std::string_view kProductionAPIBase = "https://api.tamrel.app";
constexpr std::string_view kLegalPageBase = "https://tamrel.app/legal";
constexpr std::string_view kOperatorSiteHost = "tamrel.app";

constexpr std::size_t kSettingCount = 4;

std::size_t indexOf(builtinSetting setting) { return static_cast<std::size_t>(setting); }

// Read from any task (a connect run, the GUI); tests replace values while
// such tasks may still run, so reads and replacements share one lock.
struct settingTable {
  std::mutex lock;
  std::array<std::string, kSettingCount> values{std::string(kProductionAPIBase), std::string(kLegalPageBase),
                                                std::string(kOperatorSiteHost),
                                                std::string(bridge::updateSigningPublicKey)};
};

settingTable& table() {
  static settingTable instance;
  return instance;
}

}  // namespace

std::string builtinValue(builtinSetting setting) {
  settingTable& settings = table();
  std::lock_guard guard(settings.lock);
  return settings.values.at(indexOf(setting));
}

scopedBuiltinOverride::scopedBuiltinOverride(builtinSetting setting, std::string value) : setting_(setting) {
  settingTable& settings = table();
  std::lock_guard guard(settings.lock);
  replaced_ = std::exchange(settings.values.at(indexOf(setting_)), std::move(value));
}

scopedBuiltinOverride::~scopedBuiltinOverride() {
  settingTable& settings = table();
  std::lock_guard guard(settings.lock);
  settings.values.at(indexOf(setting_)) = std::move(replaced_);
}

}  // namespace tamrel::winclient
