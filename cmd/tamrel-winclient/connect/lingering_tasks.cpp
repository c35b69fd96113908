#include "cmd/tamrel-winclient/connect/lingering_tasks.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tamrel::winclient {

namespace {

struct taskRegistry {
  std::mutex mu;
  std::condition_variable ended;
  std::uint64_t nextID = 0;
  std::map<std::uint64_t, std::function<void()>> running;  // by id, with its hurry
};

// Never destroyed: a task that is still running when the process ends
// (started by code that never finishes them) must still find it.
taskRegistry& registry() {
  static auto* shared = new taskRegistry();
  return *shared;
}

void unregister(std::uint64_t id) {
  taskRegistry& r = registry();
  std::lock_guard lock(r.mu);
  r.running.erase(id);
  r.ended.notify_all();
}

}  // namespace

void startLingeringTask(std::function<void()> run, std::function<void()> hurry) {
  taskRegistry& r = registry();
  std::uint64_t id = 0;
  {
    std::lock_guard lock(r.mu);
    id = r.nextID++;
    r.running.emplace(id, std::move(hurry));
  }
  try {
    std::thread([id, run = std::move(run)] {
      run();
      unregister(id);
    }).detach();
  } catch (...) {
    unregister(id);
    throw;
  }
}

void finishLingeringTasks() {
  taskRegistry& r = registry();
  std::vector<std::function<void()>> hurries;
  std::unique_lock lock(r.mu);
  const std::uint64_t startedBefore = r.nextID;
  for (auto& [id, hurry] : r.running) {
    if (hurry) hurries.push_back(std::exchange(hurry, nullptr));
  }
  // A hurry takes the task's own lock, which the task may hold while it
  // ends and unregisters.
  lock.unlock();
  for (const auto& hurry : hurries) hurry();
  lock.lock();
  r.ended.wait(lock, [&] { return r.running.empty() || r.running.begin()->first >= startedBefore; });
}

}  // namespace tamrel::winclient
