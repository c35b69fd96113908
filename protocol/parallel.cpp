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

constexpr std::size_t kCacheLine = 64;
constexpr std::size_t kMaxHelpers = 256;

// A helper's mailbox state. A helper spins in kIdle and, once it has spun
// long enough, moves itself to kSleeping and blocks on the word; whoever
// hands it a batch out of kSleeping owes it a wake-up.
enum : int { kIdle, kSleeping, kReserved, kAssigned, kBusy, kStop };

// One call's indices. The counters that every runner writes sit on lines of
// their own, apart from each other and from what the runners only read.
struct ClaimedRun {
  alignas(kCacheLine) std::atomic<std::size_t> next{0};
  alignas(kCacheLine) std::atomic<std::size_t> done{0};
  alignas(kCacheLine) std::atomic<std::size_t> nextSleeper{0};
  alignas(kCacheLine) std::size_t count = 0;
  const std::function<void(std::size_t)>* body = nullptr;
  // Helpers handed this run while asleep. Waking one takes a system call and
  // the woken thread a while to run, so the runners share the wake-ups
  // instead of the caller making them all before it starts on the work.
  std::array<std::atomic<int>*, kMaxHelpers> sleepers{};
  std::size_t sleeperCount = 0;
  std::mutex mu;
  std::condition_variable allDone;

  // Each runner wakes at most two, so the wake-ups spread as a binary tree.
  void wakeSleepers() {
    for (int i = 0; i < 2; ++i) {
      const std::size_t k = nextSleeper.fetch_add(1, std::memory_order_relaxed);
      if (k >= sleeperCount) return;
      sleepers[k]->notify_one();
    }
  }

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

  // Gives the run to up to wanted free helpers. Helpers still finishing the
  // previous batch become free within moments, so they get a short second
  // chance; a helper busy with another caller's batch is simply not used.
  // Every helper is reserved before any is assigned, so the list of sleepers
  // is complete before a runner can read it.
  void Dispatch(const std::shared_ptr<ClaimedRun>& run, std::size_t wanted) {
    const std::size_t n = ensureHelpers(wanted);
    std::array<Helper*, kMaxHelpers> reserved;
    std::size_t given = 0;
    auto reserveFree = [&] {
      for (std::size_t i = 0; i < n && given < wanted; ++i) {
        Helper& h = *helpers_[i];
        if (h.reserving(kIdle)) {
          reserved[given++] = &h;
        } else if (h.reserving(kSleeping)) {
          reserved[given++] = &h;
          run->sleepers[run->sleeperCount++] = &h.state;
        }
      }
    };
    reserveFree();
    const auto until = std::chrono::steady_clock::now() + kRetryFor;
    while (given < wanted && std::chrono::steady_clock::now() < until) {
      cpuRelax();
      reserveFree();
    }
    for (std::size_t i = 0; i < given; ++i) reserved[i]->Assign(run);
  }

 private:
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

  // On a cache line of its own: a helper spins on its state, and the caller
  // writes to every helper's mailbox in turn.
  struct alignas(kCacheLine) Helper {
    std::atomic<int> state{kIdle};
    std::shared_ptr<ClaimedRun> job;
    std::jthread thread;  // joined when the pool goes

    bool reserving(int from) {
      return state.compare_exchange_strong(from, kReserved, std::memory_order_acq_rel);
    }

    // The wake-up, if the helper sleeps, is left to the run's runners. A
    // compare-exchange, so that a stop request is never overwritten.
    void Assign(const std::shared_ptr<ClaimedRun>& run) {
      job = run;
      advance(kReserved, kAssigned);
    }

    void Stop() {
      state.store(kStop, std::memory_order_release);
      state.notify_one();
    }

    void Loop() {
      for (;;) {
        if (!awaitJob()) return;
        std::shared_ptr<ClaimedRun> run = std::move(job);
        // Each step is a compare-exchange so that a stop request is never
        // overwritten.
        if (!advance(kAssigned, kBusy)) return;
        run->wakeSleepers();
        run->runAvailable();
        run.reset();
        if (!advance(kBusy, kIdle)) return;
      }
    }

    bool advance(int from, int to) {
      return state.compare_exchange_strong(from, to, std::memory_order_acq_rel);
    }

    // False once the pool is stopping. A reserved helper keeps spinning: its
    // batch is moments away.
    bool awaitJob() {
      const auto until = std::chrono::steady_clock::now() + kSpinFor;
      for (unsigned i = 1;; ++i) {
        const int s = state.load(std::memory_order_acquire);
        if (s == kAssigned) return true;
        if (s == kStop) return false;
        cpuRelax();
        if (s == kIdle && i % 64 == 0 && std::chrono::steady_clock::now() >= until && advance(kIdle, kSleeping)) {
          state.wait(kSleeping, std::memory_order_acquire);
        }
      }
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
  if (helpers > 0) {
    pool().Dispatch(run, static_cast<std::size_t>(helpers));
    run->wakeSleepers();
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
