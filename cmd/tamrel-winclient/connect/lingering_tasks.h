// Tasks of the connect chain that may outlive the attempt that started them:
// the dial, until its outcome is taken or withdrawn, and the update check.
// They still use the libraries' process-wide data (error values, worker
// pools, the crypto library), which the process tears down once main
// returns, so a process ends them with finishLingeringTasks() first.
#pragma once

#include <functional>

namespace tamrel::winclient {

// Runs run on a thread of its own. hurry, when given, asks a running run to
// end now instead of waiting on; it may be called from any thread, at most
// once, and also after run has returned.
void startLingeringTask(std::function<void()> run, std::function<void()> hurry = {});

// Hurries every task running now and waits until each has returned; a task
// started meanwhile is neither hurried nor waited for.
void finishLingeringTasks();

}  // namespace tamrel::winclient
