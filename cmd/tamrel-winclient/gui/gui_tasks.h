// The GUI's background tasks (connect runs, resume checks, suspend probes).
// Each task touches the application record, so none may outlive it: the
// tasks are kept here and joined when the GUI shuts down, never detached.
#pragma once

#include <functional>

namespace tamrel::winclient {

// Starts task on its own thread; tasks that have already ended are joined
// first, so the list stays as long as the tasks still running.
void startGuiTask(std::function<void()> task);

// Blocks until every task started so far has ended. Called once the main
// window is gone, before the application record goes away.
void joinGuiTasks();

}  // namespace tamrel::winclient
