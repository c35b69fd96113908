#include "cmd/tamrel-winclient/winnet/release.h"

#include <thread>

#include "base/duration_text.h"

namespace tamrel::winclient {

std::shared_ptr<winReleaseTask> winReleaseTask::Start(winReleaseOperation release) {
  auto task = std::make_shared<winReleaseTask>();
  // Detached on purpose: it owns everything it touches, and a release that
  // hangs must not hang whoever would join it.
  std::thread([task, release = std::move(release)] {
    base::Error result = release ? release() : base::Error();
    std::lock_guard lock(task->mu_);
    task->result_ = std::move(result);
    task->done_ = true;
    task->finished_.notify_all();
  }).detach();
  return task;
}

std::optional<base::Error> winReleaseTask::Wait(std::chrono::nanoseconds budget) {
  std::unique_lock lock(mu_);
  if (!finished_.wait_for(lock, budget, [this] { return done_; })) return std::nullopt;
  return result_;
}

base::Error boundedRelease(const winReleaseOperation& release, std::chrono::nanoseconds budget) {
  std::optional<base::Error> result = winReleaseTask::Start(release)->Wait(budget);
  if (!result) return base::Errorf("release exceeded {} (class=recovery-timeout)", base::DurationText(budget));
  return *result;
}

}  // namespace tamrel::winclient
