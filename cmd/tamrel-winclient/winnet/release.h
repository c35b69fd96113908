// Releasing the packet device without letting a hung release hold up the
// end of a run: the release runs in a task of its own and is waited for
// only so long. A release that never returns keeps its task, never its
// waiter.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "base/error.h"
#include "cmd/tamrel-winclient/winnet/runtime.h"

namespace tamrel::winclient {

// cleanupStepBudget: the longest wait for one device release.
inline constexpr std::chrono::seconds winReleaseBudget{25};

// One run of a release in a task of its own. The task holds a reference to
// this record and to the release it runs, so whoever gives up waiting (or a
// runtime destroyed meanwhile) leaves nothing behind that the task touches.
struct winReleaseTask {
  static std::shared_ptr<winReleaseTask> Start(winReleaseOperation release);

  // The release's result, or none when budget passed before it came.
  std::optional<base::Error> Wait(std::chrono::nanoseconds budget);

 private:
  std::mutex mu_;
  std::condition_variable finished_;
  bool done_ = false;
  base::Error result_;
};

// Releases once, waiting at most budget: "release exceeded 25s
// (class=recovery-timeout)" when the release is late, whose result is then
// dropped.
base::Error boundedRelease(const winReleaseOperation& release, std::chrono::nanoseconds budget = winReleaseBudget);

}  // namespace tamrel::winclient
