#include "cmd/tamrel-winclient/gui/gui_tasks.h"

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace tamrel::winclient {
namespace {

struct guiTask {
  std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
  std::jthread thread;
};

std::mutex tasksMu;
std::list<guiTask> tasks;  // tasksMu

}  // namespace

void startGuiTask(std::function<void()> task) {
  std::list<guiTask> finished;
  std::lock_guard lock(tasksMu);
  for (auto it = tasks.begin(); it != tasks.end();) {
    auto next = std::next(it);
    if (it->ended->load()) finished.splice(finished.end(), tasks, it);
    it = next;
  }
  guiTask& started = tasks.emplace_back();
  started.thread = std::jthread([ended = started.ended, task = std::move(task)] {
    task();
    ended->store(true);
  });
  // finished is destroyed after the lock: it joins threads that have
  // already returned, which does not block.
}

void joinGuiTasks() {
  for (;;) {
    std::list<guiTask> running;
    {
      std::lock_guard lock(tasksMu);
      if (tasks.empty()) return;
      running.swap(tasks);
    }
    // running is joined outside the lock, as it goes out of scope: a task
    // may start another on its way out.
  }
}

}  // namespace tamrel::winclient
