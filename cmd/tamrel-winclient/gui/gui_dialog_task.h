// What the background tasks of the secondary windows (Account, Devices,
// Points, Referral) share: each finishes by storing its results in guiApp
// under mu and posting its window's application message to the main
// window. A task that fails on the way is reported as a crash like any
// task, and its busy flag is cleared all the same, so the window does not
// refuse every later click. The calls a window's tasks make are held in one
// slot per window, which a test replaces for a scope.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "cmd/tamrel-winclient/clientcore/classified_error.h"
#include "cmd/tamrel-winclient/control/member_session.h"
#include "platform/windef.h"

namespace tamrel::winclient {

struct guiApp;

// Posts message to the main window, from any thread; nothing before the
// main window exists.
void postToMainWindow(const guiApp& app, platform::UINT message);

// Runs body as a task. When body ends by a panic: clearBusy under mu, then
// message is posted.
void startDialogTask(guiApp& app, platform::UINT message, std::function<void()> body,
                     std::function<void(guiApp&)> clearBusy);

// The classified error failure is or wraps; a failure that carries none is
// an internal one.
classifiedError classifyFailure(const base::Error& failure);
// classifyFailure's message, as the user reads it in the display language.
std::string failureMessage(const base::Error& failure);
// Whether the failure is the account's (a missing or refused sign-in).
bool isAccountFailure(const base::Error& failure);

// Reads the member session saved in stateDir for apiBase.
using memberSessionLoader =
    std::function<base::Result<std::optional<MemberSession>>(std::string_view stateDir, std::string_view apiBase)>;
// The session saved in the client's state directory for the configured
// apiBase (blank: the production base); none when there is none, the
// loader's error when it cannot be read.
base::Result<std::optional<MemberSession>> loadSavedSession(const memberSessionLoader& load,
                                                            std::string_view apiBase);
// loadSavedSession, with none also when the session cannot be read.
std::optional<MemberSession> savedSessionOrNone(const memberSessionLoader& load, std::string_view apiBase);

// The calls in force for one window's tasks: System's until a scope
// replaces them for its life; scopes nest. Tasks copy the calls when they
// start, so a scope that ends does not pull them from under a running one.
template <class Calls, Calls (*System)()>
class scopedDialogCalls {
 public:
  explicit scopedDialogCalls(Calls calls) {
    std::lock_guard lock(mu());
    replaced_ = std::exchange(installed(), std::move(calls));
  }
  ~scopedDialogCalls() {
    std::lock_guard lock(mu());
    installed() = std::move(replaced_);
  }
  scopedDialogCalls(const scopedDialogCalls&) = delete;
  scopedDialogCalls& operator=(const scopedDialogCalls&) = delete;

  static Calls inUse() {
    std::lock_guard lock(mu());
    return installed();
  }

 private:
  static std::mutex& mu() {
    static std::mutex calls;
    return calls;
  }
  static Calls& installed() {
    static auto* calls = new Calls(System());  // mu; used until the process ends
    return *calls;
  }

  Calls replaced_;
};

}  // namespace tamrel::winclient
