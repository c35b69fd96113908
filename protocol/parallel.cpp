#include "protocol/parallel.h"

#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "base/cache_line.h"

namespace tamrel::protocol {

namespace {

constexpr std::ptrdiff_t kInlineBatch = 4;
// How long a thread with nothing to do spins before it sleeps, unless tuned.
constexpr auto kDefaultIdleSpin = std::chrono::microseconds(50);

int defaultProcs() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

std::atomic<int> procsOverride{0};
std::atomic<std::int64_t> idleSpinNs{std::chrono::nanoseconds(kDefaultIdleSpin).count()};
std::atomic<std::size_t> liveRuns{0};

// The spinning a thread may do before it sleeps. Only time on the processor
// counts: a thread that the scheduler took off mid-spin would otherwise wake
// up past its deadline and sleep at once, though batches kept coming, and
// the next batch would have to wake it.
class SpinBudget {
 public:
  SpinBudget() : left_(idleSpinNs.load(std::memory_order_relaxed)), last_(std::chrono::steady_clock::now()) {}

  // Checked every so many spins; true once the budget is used up.
  bool Spent() {
    const auto now = std::chrono::steady_clock::now();
    const std::int64_t gap = std::chrono::nanoseconds(now - last_).count();
    last_ = now;
    if (gap < kOffProcessorGap.count()) left_ -= gap;
    return left_ <= 0;
  }

 private:
  // Far longer than the spins between two checks take.
  static constexpr auto kOffProcessorGap = std::chrono::nanoseconds(std::chrono::microseconds(20));
  std::int64_t left_;
  std::chrono::steady_clock::time_point last_;
};

// Tells the processor this is a spin-wait, sparing its sibling thread.
inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

using base::kCacheLine;
constexpr std::size_t kMaxHelpers = 256;

// A helper's mailbox state. A helper spins in kIdle and, once it has spun
// long enough, moves itself to kSleeping and blocks on the word; whoever
// hands it a batch out of kSleeping owes it a wake-up.
enum : int { kIdle, kSleeping, kReserved, kAssigned, kBusy, kStop };

// The mailbox word: the state in the low bits and, once the helper is handed
// a run, the run in the rest (a run is aligned to a cache line), so that one
// compare-exchange both claims an idle helper and hands it the run.
using Mail = std::uintptr_t;
constexpr Mail kStateBits = 7;

// One runner's share of a call's indices, [cursor, end), on a line of its
// own. A runner works through its own share before it takes from others', so
// a helper that seals the same frames batch after batch finds their buffers
// still in its cache instead of pulling them from another processor's.
struct alignas(kCacheLine) Share {
  std::atomic<std::size_t> cursor{0};
  std::size_t end = 0;
};

// How many indices one runner ran, written once as it runs out. Runners
// finish at nearly the same moment, and one shared counter would make them
// queue for its line just when the caller waits for the last of them.
struct alignas(kCacheLine) Tally {
  std::atomic<std::size_t> ran{0};
};

// One call's indices. The counters that every runner writes sit on lines of
// their own, apart from each other and from what the runners only read.
// A run is counted: its caller holds it, and so does every helper handed
// it until that helper is done with it, so a helper that starts late still
// finds it intact; the caller reuses its run once it holds it alone.
struct ClaimedRun {
  alignas(kCacheLine) std::atomic<std::size_t> nextSleeper{0};
  alignas(kCacheLine) std::atomic<int> holders{1};
  // For a caller that stopped spinning: it raises callerAsleep, and every
  // runner that finishes after that bumps finished, which the caller sleeps
  // on. Both sides go through sequentially consistent operations, so either
  // the caller sees the runner's tally or the runner sees the caller asleep.
  alignas(kCacheLine) std::atomic<int> callerAsleep{0};
  std::atomic<int> finished{0};
  alignas(kCacheLine) std::size_t count = 0;
  const std::function<void(std::size_t)>* body = nullptr;
  std::size_t shareCount = 0;
  std::size_t runners = 0;
  // Helpers handed this run while asleep, complete before any helper is
  // handed it. Waking one takes a system call and the woken thread a while
  // to run, so the helpers share the wake-ups instead of the caller making
  // them before it starts on the work.
  std::array<std::atomic<Mail>*, kMaxHelpers> sleepers{};
  std::size_t sleeperCount = 0;
  // The share of each pool helper handed the run, by the helper's index.
  std::array<std::size_t, kMaxHelpers> shareOf{};
  // Share 0 is the caller's, share k the k-th helper handed the run.
  std::array<Share, kMaxHelpers + 1> shares;
  // Tally k belongs to the runner with share k.
  std::array<Tally, kMaxHelpers + 1> tallies;

  // The indices split evenly between the caller and helpers.
  void reset(std::size_t n, const std::function<void(std::size_t)>& work, std::size_t helpers) {
    nextSleeper.store(0, std::memory_order_relaxed);
    callerAsleep.store(0, std::memory_order_relaxed);
    finished.store(0, std::memory_order_relaxed);
    count = n;
    body = &work;
    sleeperCount = 0;
    runners = helpers + 1;
    for (std::size_t k = 0; k < runners; ++k) tallies[k].ran.store(0, std::memory_order_relaxed);
    shareCount = std::min(n, helpers + 1);
    for (std::size_t k = 0; k < shareCount; ++k) {
      shares[k].cursor.store(k * n / shareCount, std::memory_order_relaxed);
      shares[k].end = (k + 1) * n / shareCount;
    }
  }

  static ClaimedRun* make() {
    liveRuns.fetch_add(1, std::memory_order_relaxed);
    return new ClaimedRun;
  }

  void release(int n = 1) {
    if (holders.fetch_sub(n, std::memory_order_acq_rel) != n) return;
    delete this;
    liveRuns.fetch_sub(1, std::memory_order_relaxed);
  }

  // Each helper handed the run (or the caller, when every one slept) wakes
  // at most two, so the wake-ups spread as a tree and every sleeper is
  // reached.
  void wakeSleepers() {
    for (int i = 0; i < 2; ++i) {
      const std::size_t k = nextSleeper.fetch_add(1, std::memory_order_relaxed);
      if (k >= sleeperCount) return;
      sleepers[k]->notify_one();
    }
  }

  // Own share first, then whatever the others left, one index at a time.
  void runAvailable(std::size_t slot) {
    std::size_t ran = 0;
    for (std::size_t k = 0; k < shareCount; ++k) {
      Share& share = shares[(slot + k) % shareCount];
      while (share.cursor.load(std::memory_order_relaxed) < share.end) {
        const std::size_t i = share.cursor.fetch_add(1, std::memory_order_relaxed);
        if (i >= share.end) break;
        (*body)(i);
        ++ran;
      }
    }
    if (ran == 0) return;
    tallies[slot].ran.store(ran, std::memory_order_seq_cst);
    if (callerAsleep.load(std::memory_order_seq_cst) != 0) {
      finished.fetch_add(1, std::memory_order_release);
      finished.notify_one();
    }
  }

  bool allRan() const {
    std::size_t ran = 0;
    for (std::size_t k = 0; k < runners; ++k) ran += tallies[k].ran.load(std::memory_order_seq_cst);
    return ran == count;
  }

  void waitAllDone() {
    SpinBudget budget;
    for (unsigned i = 1; !allRan(); ++i) {
      cpuRelax();
      if (i % 64 != 0 || !budget.Spent()) continue;
      callerAsleep.store(1, std::memory_order_seq_cst);
      for (;;) {
        const int seen = finished.load(std::memory_order_acquire);
        if (allRan()) return;
        finished.wait(seen, std::memory_order_acquire);
      }
    }
  }
};

static_assert(alignof(ClaimedRun) > kStateBits);

Mail assignedMail(ClaimedRun& run) { return reinterpret_cast<Mail>(&run) | kAssigned; }
int stateOf(Mail mail) { return static_cast<int>(mail & kStateBits); }
ClaimedRun* runOf(Mail mail) { return reinterpret_cast<ClaimedRun*>(mail & ~kStateBits); }

// The calling thread's run, kept between its batches.
class CallerRun {
 public:
  ~CallerRun() {
    if (run_ != nullptr) run_->release();
  }

  // The kept run when no helper still holds it, else a fresh one.
  ClaimedRun& fresh() {
    if (run_ != nullptr && run_->holders.load(std::memory_order_acquire) != 1) {
      run_->release();
      run_ = nullptr;
    }
    if (run_ == nullptr) run_ = ClaimedRun::make();
    return *run_;
  }

 private:
  ClaimedRun* run_ = nullptr;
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

  // Gives the run to up to wanted free helpers; a helper busy with another
  // batch is simply not used. Sleepers are reserved before any helper is
  // handed the run, so their list is complete before a helper reads it; an
  // idle helper is then claimed and handed the run in one step. Gives
  // whether some helper was awake, and so will start the wake-ups.
  bool Dispatch(ClaimedRun& run, std::size_t wanted) {
    const std::size_t n = ensureHelpers(wanted);
    // Counted for every helper that may take it, before any does; the
    // helpers that were not free are taken off afterwards.
    run.holders.store(1 + static_cast<int>(wanted), std::memory_order_relaxed);
    std::array<Helper*, kMaxHelpers> picked;
    std::array<bool, kMaxHelpers> reserved;
    std::size_t count = 0;
    for (std::size_t i = 0; i < n && count < wanted; ++i) {
      Helper& h = *helpers_[i];
      // A plain read first, so a busy helper's line is not taken from it.
      const Mail m = h.mail.load(std::memory_order_relaxed);
      if (m == kIdle) {
        reserved[count] = false;
        picked[count++] = &h;
      } else if (m == kSleeping && h.reserving()) {
        reserved[count] = true;
        picked[count++] = &h;
        run.sleepers[run.sleeperCount++] = &h.mail;
      }
    }
    std::size_t given = 0;
    bool awake = false;
    for (std::size_t k = 0; k < count; ++k) {
      Helper& h = *picked[k];
      run.shareOf[h.index] = k + 1;
      if (reserved[k]) {
        // Only a stop moves a reserved helper on, and a stopping helper
        // never takes the run, so its hold goes back.
        ++given;
        if (!h.handOver(kReserved, run)) run.release();
      } else if (h.handOver(kIdle, run)) {
        ++given;
        awake = true;
      }
    }
    if (given < wanted) run.release(static_cast<int>(wanted - given));
    return awake;
  }

  bool AllAsleep() const {
    const std::size_t n = count_.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < n; ++i) {
      if (helpers_[i]->mail.load(std::memory_order_acquire) != kSleeping) return false;
    }
    return true;
  }

 private:
  // At least wanted helpers (up to the limit); gives how many there are.
  std::size_t ensureHelpers(std::size_t wanted) {
    wanted = std::min(wanted, kMaxHelpers);
    std::size_t n = count_.load(std::memory_order_acquire);
    if (n >= wanted) return n;
    std::lock_guard lock(growMu_);
    for (n = count_.load(std::memory_order_relaxed); n < wanted; ++n) {
      auto helper = std::make_unique<Helper>(n);
      helper->thread = std::jthread([h = helper.get()] { h->Loop(); });
      helpers_[n] = std::move(helper);
      count_.store(n + 1, std::memory_order_release);
    }
    return n;
  }

  // On a cache line of its own: a helper spins on its mailbox, and the
  // caller writes to every helper's mailbox in turn.
  struct alignas(kCacheLine) Helper {
    explicit Helper(std::size_t at) : index(at) {}

    std::atomic<Mail> mail{kIdle};
    const std::size_t index;  // in the pool
    std::jthread thread;      // joined when the pool goes

    // Sleeping to reserved: the caller owes it a wake-up from here on.
    bool reserving() {
      Mail from = kSleeping;
      return mail.compare_exchange_strong(from, kReserved, std::memory_order_acq_rel);
    }

    // A compare-exchange, so that a stop request is never overwritten.
    bool handOver(int from, ClaimedRun& run) { return advance(static_cast<Mail>(from), assignedMail(run)); }

    // A helper handed a run that it has not started on yet will never start
    // on it, so the stop gives back the helper's hold on its behalf: the
    // run's caller may be gone, and nobody else would free it.
    void Stop() {
      const Mail was = mail.exchange(kStop, std::memory_order_acq_rel);
      if (stateOf(was) == kAssigned) runOf(was)->release();
      mail.notify_one();
    }

    void Loop() {
      for (;;) {
        const Mail assigned = awaitJob();
        if (assigned == kStop) return;
        ClaimedRun* run = runOf(assigned);
        // Each step is a compare-exchange so that a stop request is never
        // overwritten. Whoever moves the helper out of kAssigned, this
        // thread or the stop, gives back its hold on the run.
        if (!advance(assigned, kBusy)) return;
        run->wakeSleepers();
        run->runAvailable(run->shareOf[index]);
        run->release();
        if (!advance(kBusy, kIdle)) return;
      }
    }

    bool advance(Mail from, Mail to) { return mail.compare_exchange_strong(from, to, std::memory_order_acq_rel); }

    // The assigned mail, or kStop once the pool is stopping. A reserved
    // helper keeps spinning: its batch is moments away.
    Mail awaitJob() {
      SpinBudget budget;
      for (unsigned i = 1;; ++i) {
        const Mail m = mail.load(std::memory_order_acquire);
        if (stateOf(m) == kAssigned || m == kStop) return m;
        if (m == kIdle && i % 64 == 0 && budget.Spent() && advance(kIdle, kSleeping)) {
          mail.wait(kSleeping, std::memory_order_acquire);
          continue;
        }
        cpuRelax();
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

std::chrono::nanoseconds setIdleSpin(std::chrono::nanoseconds spin) {
  return std::chrono::nanoseconds(idleSpinNs.exchange(std::max<std::int64_t>(0, spin.count())));
}

bool allHelpersAsleep() { return pool().AllAsleep(); }

std::size_t liveBatchRuns() { return liveRuns.load(std::memory_order_relaxed); }

void runClaimed(std::size_t count, int helpers, const std::function<void(std::size_t)>& body) {
  if (count == 0) return;
  thread_local CallerRun mine;
  ClaimedRun& run = mine.fresh();
  const std::size_t wanted = std::min(static_cast<std::size_t>(std::max(helpers, 0)), kMaxHelpers);
  run.reset(count, body, wanted);
  if (wanted > 0 && !pool().Dispatch(run, wanted)) run.wakeSleepers();
  run.runAvailable(0);
  run.waitAllDone();
}

void parallelFor(std::ptrdiff_t n, const std::function<void(std::ptrdiff_t)>& work) {
  if (n <= 0) return;
  const std::ptrdiff_t workers = std::min<std::ptrdiff_t>(maxProcs(), n);
  if (workers <= 1 || n <= kInlineBatch) {
    for (std::ptrdiff_t i = 0; i < n; ++i) work(i);
    return;
  }
  runClaimed(static_cast<std::size_t>(n), static_cast<int>(workers - 1),
             [&work](std::size_t i) { work(static_cast<std::ptrdiff_t>(i)); });
}

}  // namespace tamrel::protocol
