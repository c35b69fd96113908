#include "cmd/tamrel-winclient/connect/process_values.h"

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "cmd/tamrel-winclient/session/run_state_store.h"

namespace tamrel::winclient {

namespace {

// The GUI's background tasks read these while its front end may set them.
struct processValues {
  std::mutex mu;
  std::optional<std::string> stateDir;
  std::string updateURL;
  // Held shared for every call of the hook, so a replacement waits out the
  // calls of the hook it replaces.
  std::shared_mutex noticeMu;
  updateNoticeFunction updateNotice;
};

// Never destroyed: an update check may still be running when the process
// ends without finishing its lingering tasks.
processValues& values() {
  static auto* shared = new processValues();
  return *shared;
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

void callUpdateNoticeHook(const updateOffer& offer) {
  processValues& v = values();
  std::shared_lock lock(v.noticeMu);
  if (v.updateNotice) v.updateNotice(offer);
}

void setUpdateNoticeHook(updateNoticeFunction hook) {
  processValues& v = values();
  // The replaced hook is destroyed outside the lock: what it captured may
  // take locks of its own as it goes.
  updateNoticeFunction replaced;
  std::unique_lock lock(v.noticeMu);
  replaced = std::exchange(v.updateNotice, std::move(hook));
  lock.unlock();
}

}  // namespace tamrel::winclient
