#include "cmd/tamrel-winclient/connect/process_values.h"

#include <mutex>
#include <optional>

#include "cmd/tamrel-winclient/session/run_state_store.h"

namespace tamrel::winclient {

namespace {

// The GUI's background tasks read these while its front end may set them.
struct processValues {
  std::mutex mu;
  std::optional<std::string> stateDir;
  std::string updateURL;
  updateNoticeFunction updateNotice;
};

processValues& values() {
  static processValues shared;
  return shared;
}

}  // namespace

std::string winStateDir() {
  processValues& v = values();
  std::lock_guard lock(v.mu);
  if (!v.stateDir) return DefaultWinStateDir();
  return *v.stateDir;
}

void setWinStateDir(std::string_view dir) {
  processValues& v = values();
  std::lock_guard lock(v.mu);
  v.stateDir = std::string(dir);
}

std::string updateCheckURL() {
  processValues& v = values();
  std::lock_guard lock(v.mu);
  return v.updateURL;
}

void setUpdateCheckURL(std::string_view url) {
  processValues& v = values();
  std::lock_guard lock(v.mu);
  v.updateURL = std::string(url);
}

updateNoticeFunction updateNoticeHook() {
  processValues& v = values();
  std::lock_guard lock(v.mu);
  return v.updateNotice;
}

void setUpdateNoticeHook(updateNoticeFunction hook) {
  processValues& v = values();
  std::lock_guard lock(v.mu);
  v.updateNotice = std::move(hook);
}

}  // namespace tamrel::winclient
