// The change watcher of the service's request loop: a wake as soon as a
// request file appears in the state directory, so a claim does not wait for
// the loop's 1 s tick.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "cmd/tamrel-winclient/connect/run_channels.h"

namespace tamrel::winclient {

// After each wake the watcher rests this long before it looks again.
inline constexpr std::chrono::milliseconds serviceWatchPause{50};

// One slot: a wake already waiting is enough.
using serviceWakeChannel = oneSlotChannel<int>;

struct serviceRequestWatch {
  // Null when the watch could not be set up: the loop runs on its tick.
  std::shared_ptr<serviceWakeChannel> wake;
  // Ends the watcher and waits for it; does nothing without one. Safe to
  // call more than once.
  std::function<void()> stop;
};

// Watches the directory of requestPath (not its subdirectories) for file
// name changes; on each, when the request file exists, offers a wake.
serviceRequestWatch watchServiceRequest(const std::string& requestPath);

}  // namespace tamrel::winclient
