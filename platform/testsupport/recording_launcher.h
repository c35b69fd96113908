// Test support: a shell launcher that keeps every launch request and answers
// as the test set it: the program started (with a process handle), the user
// cancelling the elevation prompt, or another refusal. Installed for as long
// as the object lives; the handles it gives out are events that stand for
// the started process, so the caller's CloseHandle is a real close.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "platform/kernel32.h"
#include "platform/shell_launcher.h"

namespace tamrel::platform::testsupport {

class RecordingLauncher final : public ShellLauncher {
 public:
  RecordingLauncher() { SetShellLauncher(this); }
  RecordingLauncher(const RecordingLauncher&) = delete;
  RecordingLauncher& operator=(const RecordingLauncher&) = delete;
  ~RecordingLauncher() override { SetShellLauncher(nullptr); }

  // ERROR_SUCCESS starts the program; ERROR_CANCELLED is the user's No.
  void AnswerWith(DWORD error, bool with_process = true) {
    std::lock_guard lock(mutex_);
    error_ = error;
    withProcess_ = with_process;
  }

  // Called with each request as it arrives, on the launching thread, to see
  // the world as the shell would at that moment.
  void OnLaunch(std::function<void(const ShellLaunchRequest&)> inspect) {
    std::lock_guard lock(mutex_);
    inspect_ = std::move(inspect);
  }

  std::vector<ShellLaunchRequest> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  ShellLaunchOutcome Launch(const ShellLaunchRequest& request) override {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    if (inspect_) inspect_(request);
    ShellLaunchOutcome outcome{.error = error_, .process = nullptr};
    if (withProcess_) outcome.process = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return outcome;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<ShellLaunchRequest> requests_;
  DWORD error_ = ERROR_SUCCESS;
  bool withProcess_ = true;
  std::function<void(const ShellLaunchRequest&)> inspect_;
};

}  // namespace tamrel::platform::testsupport
