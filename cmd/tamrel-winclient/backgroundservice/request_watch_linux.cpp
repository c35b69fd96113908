#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "cmd/tamrel-winclient/backgroundservice/request_watch.h"
#include "platform/drive_paths.h"

namespace tamrel::winclient {

namespace {

// Name changes only: a request arrives by being written under its name or
// renamed into it, and leaves by a claim's rename or a deletion.
constexpr std::uint32_t kNameChanges = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE;

// Reads every queued notification. False when the watch is gone (its
// directory was removed) or the descriptor failed: no change will come.
bool drainNotifications(int notify) {
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = read(notify, buffer, sizeof buffer);
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    if (n == 0) return false;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->mask & IN_IGNORED) return false;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

bool requestExists(const std::filesystem::path& request) {
  std::error_code error;
  return std::filesystem::exists(request, error);
}

void watchLoop(int notify, int stopEvent, const std::filesystem::path& request, serviceWakeChannel& wake) {
  while (waitAnyReadable({stopEvent, notify}, std::nullopt) == 1) {
    if (!drainNotifications(notify)) break;
    // A full slot already tells the loop to look.
    if (requestExists(request)) wake.offer(1);
    if (waitAnyReadable({stopEvent}, std::chrono::steady_clock::now() + serviceWatchPause) == 0) break;
  }
  close(notify);
}

// What the stop operation owns: the stop event and the task. The task holds
// neither, so the last copy of the stop operation ending stops it too.
class requestWatcher {
 public:
  requestWatcher(int notify, int stopEvent, std::filesystem::path request, std::shared_ptr<serviceWakeChannel> wake)
      : stopEvent_(stopEvent),
        task_([notify, stopEvent, request = std::move(request), wake = std::move(wake)] {
          watchLoop(notify, stopEvent, request, *wake);
        }) {}
  ~requestWatcher() { stop(); }
  requestWatcher(const requestWatcher&) = delete;
  requestWatcher& operator=(const requestWatcher&) = delete;

  void stop() {
    std::call_once(stopped_, [this] {
      // Set once, far below the counter's limit, so the write cannot fail;
      // the event stays readable until it is closed.
      eventfd_write(stopEvent_, 1);
      task_.join();
      close(stopEvent_);
    });
  }

 private:
  std::once_flag stopped_;
  int stopEvent_;
  std::jthread task_;
};

}  // namespace

serviceRequestWatch watchServiceRequest(const std::string& requestPath) {
  const std::filesystem::path request = platform::HostPathOf(requestPath);
  const std::filesystem::path dir = request.parent_path().empty() ? "." : request.parent_path();

  const int notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (notify < 0) return {.wake = nullptr, .stop = [] {}};
  if (inotify_add_watch(notify, dir.c_str(), kNameChanges | IN_ONLYDIR) < 0) {
    close(notify);
    return {.wake = nullptr, .stop = [] {}};
  }
  const int stopEvent = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stopEvent < 0) {
    close(notify);
    return {.wake = nullptr, .stop = [] {}};
  }

  auto wake = std::make_shared<serviceWakeChannel>();
  auto watcher = std::make_shared<requestWatcher>(notify, stopEvent, request, wake);
  return {.wake = std::move(wake), .stop = [watcher] { watcher->stop(); }};
}

}  // namespace tamrel::winclient
