#include "protocol/parallel.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tamrel::protocol {

namespace {

constexpr std::ptrdiff_t kInlineBatch = 4;
// How long a thread with nothing to do spins before it sleeps.
constexpr auto kSpinFor = std::chrono::microseconds(50);

int defaultProcs() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

std::atomic<int> procsOverride{0};

// Threads that run the pieces of batches. They are made on demand up to the
// most a batch has asked for and joined when the process ends. Between
// batches a worker spins briefly before it sleeps: batches come in bursts,
// and waking a sleeping thread costs more than sealing a few frames.
class WorkerPool {
 public:
  ~WorkerPool() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    threads_.clear();  // joins
  }

  void Run(std::vector<std::function<void()>>& tasks) {
    std::size_t wake = 0;
    {
      std::lock_guard lock(mu_);
      for (auto& t : tasks) queue_.push_back(std::move(t));
      queued_.store(queue_.size(), std::memory_order_release);
      while (threads_.size() < queue_.size() + busy_ && threads_.size() < kMaxThreads) {
        threads_.emplace_back([this] { loop(); });
      }
      wake = std::min(tasks.size(), sleepers_);
    }
    for (std::size_t i = 0; i < wake; ++i) cv_.notify_one();
  }

 private:
  static constexpr std::size_t kMaxThreads = 256;

  void spinForWork() {
    const auto until = std::chrono::steady_clock::now() + kSpinFor;
    for (unsigned i = 1; queued_.load(std::memory_order_acquire) == 0; ++i) {
      if (i % 64 == 0) {
        if (std::chrono::steady_clock::now() >= until) return;
        std::this_thread::yield();
      }
    }
  }

  void loop() {
    for (;;) {
      spinForWork();
      std::unique_lock lock(mu_);
      if (queue_.empty() && !stopping_) {
        ++sleepers_;
        cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        --sleepers_;
      }
      if (queue_.empty()) return;  // stopping
      std::function<void()> task = std::move(queue_.front());
      queue_.pop_front();
      queued_.store(queue_.size(), std::memory_order_release);
      ++busy_;
      lock.unlock();
      task();
      lock.lock();
      --busy_;
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::atomic<std::size_t> queued_{0};
  std::size_t busy_ = 0;
  std::size_t sleepers_ = 0;
  bool stopping_ = false;
  std::vector<std::jthread> threads_;
};

WorkerPool& pool() {
  static WorkerPool p;
  return p;
}

}  // namespace

int maxProcs() {
  static const int def = defaultProcs();
  const int o = procsOverride.load(std::memory_order_relaxed);
  return o > 0 ? o : def;
}

int setMaxProcs(int procs) {
  const int previous = maxProcs();
  procsOverride.store(std::max(0, procs), std::memory_order_relaxed);
  return previous;
}

namespace {

struct ClaimedRun {
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  std::size_t count = 0;
  const std::function<void(std::size_t)>* body = nullptr;

  void runAvailable() {
    for (;;) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      (*body)(i);
      if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == count) done.notify_all();
    }
  }

  void waitAllDone() {
    const auto until = std::chrono::steady_clock::now() + kSpinFor;
    for (unsigned i = 1; done.load(std::memory_order_acquire) != count; ++i) {
      if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
    }
    for (std::size_t d = done.load(std::memory_order_acquire); d != count; d = done.load(std::memory_order_acquire)) {
      done.wait(d, std::memory_order_acquire);
    }
  }
};

}  // namespace

void runClaimed(std::size_t count, int helpers, const std::function<void(std::size_t)>& body) {
  if (count == 0) return;
  auto run = std::make_shared<ClaimedRun>();
  run->count = count;
  run->body = &body;
  if (helpers > 0) {
    std::vector<std::function<void()>> tasks(static_cast<std::size_t>(helpers), [run] { run->runAvailable(); });
    pool().Run(tasks);
  }
  run->runAvailable();
  run->waitAllDone();
}

void parallelFor(std::ptrdiff_t n, const std::function<void(std::ptrdiff_t)>& work) {
  if (n <= 0) return;
  const std::ptrdiff_t workers = std::min<std::ptrdiff_t>(maxProcs(), n);
  if (workers <= 1 || n <= kInlineBatch) {
    for (std::ptrdiff_t i = 0; i < n; ++i) work(i);
    return;
  }
  runClaimed(static_cast<std::size_t>(workers), static_cast<int>(workers - 1), [&](std::size_t w) {
    const auto wi = static_cast<std::ptrdiff_t>(w);
    for (std::ptrdiff_t i = n * wi / workers; i < n * (wi + 1) / workers; ++i) work(i);
  });
}

}  // namespace tamrel::protocol
