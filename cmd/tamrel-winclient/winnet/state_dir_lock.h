// The lifecycle lock of a state directory: one byte of "lifecycle.lock",
// held by the one process that may change the directory's run state and the
// network it records (a connect run, the disconnect and recovery commands,
// the service's checks). A process that dies drops it with its handle.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace tamrel::winclient {

// How long a held lock is waited for, and how often it is tried.
struct stateDirLockTimings {
  std::chrono::nanoseconds retryWindow = std::chrono::seconds(45);           // stateDirLockRetryWindow
  std::chrono::nanoseconds retryInterval = std::chrono::milliseconds(200);
  // Called after each refused try, before the pause; lets a test act while
  // the lock is being waited for.
  std::function<void()> afterRefusal;
};

// Takes the lock of dir (a Windows path; a Linux path under the drive root
// is taken as its drive path): the shared directory's through
// openSharedLifecycleLock, any other after creating dir for its owner only.
// Gives the unlock, which may be called more than once; "another lifecycle
// owns this state directory" when the lock stayed held for the window.
base::Result<std::function<void()>> lockWinStateDir(std::string_view dir);
base::Result<std::function<void()>> lockWinStateDir(std::string_view dir, const stateDirLockTimings& timings);

// Holds a taken lock until it goes, on every way out of the holder's scope.
class heldStateDirLock {
 public:
  explicit heldStateDirLock(std::function<void()> unlock) : unlock_(std::move(unlock)) {}
  ~heldStateDirLock() {
    if (unlock_) unlock_();
  }
  heldStateDirLock(const heldStateDirLock&) = delete;
  heldStateDirLock& operator=(const heldStateDirLock&) = delete;

 private:
  std::function<void()> unlock_;
};

}  // namespace tamrel::winclient
