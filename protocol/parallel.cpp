#include "protocol/parallel.h"

#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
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

// Tells the processor this is a spin-wait, sparing its sibling thread.
inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

struct ClaimedRun {
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  std::size_t count = 0;
  const std::function<void(std::size_t)>* body = nullptr;
  std::mutex mu;
  std::condition_variable allDone;

  void runAvailable() {
    for (;;) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      (*body)(i);
      if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
        std::lock_guard lock(mu);
        allDone.notify_all();
      }
    }
  }

  void waitAllDone() {
    const auto until = std::chrono::steady_clock::now() + kSpinFor;
    for (unsigned i = 1; done.load(std::memory_order_acquire) != count; ++i) {
      cpuRelax();
      if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
    }
    std::unique_lock lock(mu);
    allDone.wait(lock, [this] { return done.load(std::memory_order_acquire) == count; });
  }
};

// Threads that help with batches. Each has its own mailbox, so handing out a
// batch touches no shared lock: the caller claims idle helpers one by one.
// Helpers are made on demand and joined when the process ends; between
// batches a helper spins briefly before it sleeps, since batches come in
// bursts and waking a sleeping thread costs more than sealing a few frames.
class HelperPool {
 public:
  ~HelperPool() {
    const std::size_t n = count_.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < n; ++i) helpers_[i]->Stop();
  }

  // Gives the run to up to wanted idle helpers. Helpers still finishing the
  // previous batch become idle within moments, so they get a short second
  // chance; a helper busy with another caller's batch is simply not used.
  void Dispatch(const std::shared_ptr<ClaimedRun>& run, std::size_t wanted) {
    const std::size_t n = ensureHelpers(wanted);
    std::size_t given = 0;
    for (std::size_t i = 0; i < n && given < wanted; ++i) given += helpers_[i]->Offer(run) ? 1 : 0;
    const auto until = std::chrono::steady_clock::now() + kRetryFor;
    while (given < wanted && std::chrono::steady_clock::now() < until) {
      for (std::size_t i = 0; i < n && given < wanted; ++i) given += helpers_[i]->Offer(run) ? 1 : 0;
      cpuRelax();
    }
  }

 private:
  static constexpr std::size_t kMaxHelpers = 256;
  static constexpr auto kRetryFor = std::chrono::microseconds(2);

  // At least wanted helpers (up to the limit); gives how many there are.
  std::size_t ensureHelpers(std::size_t wanted) {
    wanted = std::min(wanted, kMaxHelpers);
    std::size_t n = count_.load(std::memory_order_acquire);
    if (n >= wanted) return n;
    std::lock_guard lock(growMu_);
    for (n = count_.load(std::memory_order_relaxed); n < wanted; ++n) {
      auto helper = std::make_unique<Helper>();
      helper->thread = std::jthread([h = helper.get()] { h->Loop(); });
      helpers_[n] = std::move(helper);
      count_.store(n + 1, std::memory_order_release);
    }
    return n;
  }
  enum : int { kIdle, kReserved, kAssigned, kBusy, kStop };

  // The state is read without the lock while spinning; every change that
  // must wake a sleeping helper is made under it.
  struct Helper {
    std::atomic<int> state{kIdle};
    std::mutex mu;
    std::condition_variable wake;
    std::shared_ptr<ClaimedRun> job;
    std::jthread thread;  // joined when the pool goes

    bool Offer(const std::shared_ptr<ClaimedRun>& run) {
      int expected = kIdle;
      if (!state.compare_exchange_strong(expected, kReserved, std::memory_order_acq_rel)) return false;
      job = run;
      {
        std::lock_guard lock(mu);
        advance(kReserved, kAssigned);
      }
      wake.notify_one();
      return true;
    }

    void Stop() {
      {
        std::lock_guard lock(mu);
        state.store(kStop, std::memory_order_release);
      }
      wake.notify_one();
    }

    void Loop() {
      for (;;) {
        if (!awaitJob()) return;
        std::shared_ptr<ClaimedRun> run = std::move(job);
        // Each step is a compare-exchange so that a stop request is never
        // overwritten.
        if (!advance(kAssigned, kBusy)) return;
        run->runAvailable();
        run.reset();
        if (!advance(kBusy, kIdle)) return;
      }
    }

    bool advance(int from, int to) {
      return state.compare_exchange_strong(from, to, std::memory_order_acq_rel);
    }

    // False once the pool is stopping.
    bool awaitJob() {
      const auto until = std::chrono::steady_clock::now() + kSpinFor;
      auto ready = [this] {
        const int s = state.load(std::memory_order_acquire);
        return s == kAssigned || s == kStop;
      };
      for (unsigned i = 1; !ready(); ++i) {
        cpuRelax();
        if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) {
          std::unique_lock lock(mu);
          wake.wait(lock, ready);
          break;
        }
      }
      return state.load(std::memory_order_acquire) == kAssigned;
    }
  };

  std::array<std::unique_ptr<Helper>, kMaxHelpers> helpers_;
  std::atomic<std::size_t> count_{0};
  std::mutex growMu_;
};

HelperPool& pool() {
  static HelperPool p;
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

void runClaimed(std::size_t count, int helpers, const std::function<void(std::size_t)>& body) {
  if (count == 0) return;
  auto run = std::make_shared<ClaimedRun>();
  run->count = count;
  run->body = &body;
  if (helpers > 0) pool().Dispatch(run, static_cast<std::size_t>(helpers));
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
