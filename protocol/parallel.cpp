#include "protocol/parallel.h"

#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/cache_line.h"

namespace tamrel::protocol {

namespace {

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

// The spinning a thread may do before it sleeps. A gap between two checks
// counts for at most kLongestGap: a thread that the scheduler took off
// mid-spin would otherwise wake up past its deadline and sleep at once,
// though batches kept coming, and the next batch would have to wake it;
// yet where every round of spins is slow (a loaded or instrumented
// process), the budget still runs out.
class SpinBudget {
 public:
  SpinBudget() : left_(idleSpinNs.load(std::memory_order_relaxed)), last_(std::chrono::steady_clock::now()) {}

  // Checked every so many spins; true once the budget is used up.
  bool Spent() {
    const auto now = std::chrono::steady_clock::now();
    const std::int64_t gap = std::chrono::nanoseconds(now - last_).count();
    last_ = now;
    left_ -= std::min(gap, kLongestGap.count());
    return left_ <= 0;
  }

 private:
  // Far longer than the spins between two checks take.
  static constexpr auto kLongestGap = std::chrono::nanoseconds(std::chrono::microseconds(20));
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

// A counter of one batch of a run: the batch's number above, the count
// below. A counter left from an earlier batch reads as untouched, so the
// caller need not reset it, and the line stays with whoever wrote it last:
// a helper that claims its own share batch after batch, or tallies it,
// finds the line in its own cache instead of pulling it from the caller's.
constexpr int kBatchShift = 32;
constexpr std::uint64_t kCountMask = (std::uint64_t{1} << kBatchShift) - 1;
constexpr std::uint64_t counter(std::uint64_t batch, std::uint64_t count) { return batch << kBatchShift | count; }

// One runner's share of a call's indices, on a line of its own: the next
// index to run. A runner works through its own share before it takes from
// others', so a helper that seals the same frames batch after batch finds
// their buffers still in its cache instead of pulling them from another
// processor's.
struct alignas(kCacheLine) Share {
  std::atomic<std::uint64_t> next{0};
};

// How many indices one runner ran, written once as it runs out. Runners
// finish at nearly the same moment, and one shared counter would make them
// queue for its line just when the caller waits for the last of them.
struct alignas(kCacheLine) Tally {
  std::atomic<std::uint64_t> ran{0};
};

// One call's indices. The counters that every runner writes sit on lines of
// their own, apart from each other and from what the runners only read.
// A run is counted: its caller holds it, and so does every helper handed
// it until that helper is done with it, so a helper that starts late still
// finds it intact; the caller reuses its run once it holds it alone.
struct ClaimedRun {
  alignas(kCacheLine) std::atomic<std::size_t> nextSleeper{0};
  alignas(kCacheLine) std::atomic<int> holders{1};
  // For a caller that stopped spinning: it names its batch in callerAsleep,
  // and every runner that finishes after that bumps finished, which the
  // caller sleeps on. Both sides go through sequentially consistent
  // operations, so either the caller sees the runner's tally or the runner
  // sees the caller asleep.
  alignas(kCacheLine) std::atomic<std::uint64_t> callerAsleep{0};
  std::atomic<int> finished{0};
  // What every runner reads first, written by the caller for each batch:
  // one line, and the work's own captures on the next.
  alignas(kCacheLine) std::uint64_t batch = 0;  // 0: never run
  std::size_t count = 0;
  std::size_t shareCount = 0;
  std::size_t runners = 0;
  ClaimedWork work;
  alignas(kCacheLine) std::array<std::byte, kInlineWork> inlineWork{};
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

  // The indices split evenly between the caller and helpers. Work that
  // fits is copied here, so that a helper reads it from the line it reads
  // anyway.
  void reset(std::size_t n, const ClaimedWork& w, std::size_t helpers) {
    if (++batch > kCountMask) {
      // The batch number wrapped: counters of long ago could look current.
      for (Share& share : shares) share.next.store(0, std::memory_order_relaxed);
      for (Tally& tally : tallies) tally.ran.store(0, std::memory_order_relaxed);
      batch = 1;
    }
    nextSleeper.store(0, std::memory_order_relaxed);
    count = n;
    sleeperCount = 0;
    runners = helpers + 1;
    shareCount = std::min(n, helpers + 1);
    work = w;
    if (w.inlineSize > 0) {
      std::memcpy(inlineWork.data(), w.context, w.inlineSize);
      work.context = inlineWork.data();
    }
  }

  void prefetchForRunner() const {
    __builtin_prefetch(&batch);
    __builtin_prefetch(inlineWork.data());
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
    // Read first: every runner comes here, and a counter they all bump
    // would hold each up in turn.
    if (sleeperCount == 0) return;
    for (int i = 0; i < 2; ++i) {
      const std::size_t k = nextSleeper.fetch_add(1, std::memory_order_relaxed);
      if (k >= sleeperCount) return;
      sleepers[k]->notify_one();
    }
  }

  // The next index of share k in this batch, or none once it is used up.
  std::optional<std::size_t> claim(std::size_t k) {
    const std::size_t end = (k + 1) * count / shareCount;
    Share& share = shares[k];
    std::uint64_t seen = share.next.load(std::memory_order_relaxed);
    for (;;) {
      const std::size_t next = seen >> kBatchShift == batch ? static_cast<std::size_t>(seen & kCountMask) : k * count / shareCount;
      if (next >= end) return std::nullopt;
      if (share.next.compare_exchange_weak(seen, counter(batch, next + 1), std::memory_order_relaxed)) return next;
    }
  }

  // Own share first, then whatever the others left, one index at a time.
  // The tally goes up as soon as the own share is done and again after
  // each share taken from: looking through the others' shares pulls their
  // lines from their runners, which the caller need not wait for when
  // there is nothing left to take.
  void runAvailable(std::size_t slot) {
    std::size_t ran = 0;
    for (std::size_t k = 0; k < shareCount; ++k) {
      const std::size_t before = ran;
      while (const std::optional<std::size_t> i = claim((slot + k) % shareCount)) {
        work.fn(work.context, *i);
        ++ran;
      }
      if (ran != before) publishTally(slot, ran);
    }
  }

  void publishTally(std::size_t slot, std::size_t ran) {
    tallies[slot].ran.store(counter(batch, ran), std::memory_order_seq_cst);
    if (callerAsleep.load(std::memory_order_seq_cst) == batch) {
      finished.fetch_add(1, std::memory_order_release);
      finished.notify_one();
    }
  }

  bool allRan() const {
    std::size_t ran = 0;
    for (std::size_t k = 0; k < runners; ++k) {
      const std::uint64_t tally = tallies[k].ran.load(std::memory_order_seq_cst);
      if (tally >> kBatchShift == batch) ran += static_cast<std::size_t>(tally & kCountMask);
    }
    return ran == count;
  }

  void waitAllDone() {
    SpinBudget budget;
    for (unsigned i = 1; !allRan(); ++i) {
      cpuRelax();
      if (i % 64 != 0 || !budget.Spent()) continue;
      callerAsleep.store(batch, std::memory_order_seq_cst);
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

// One calling thread's offer of its run to the pool's first helpers, which
// watch it beside their mailboxes while idle: one write by the caller
// reaches them all at once, where handing the run to one helper after
// another cost the caller a round trip between processors per helper and
// kept the last one waiting for all the others. Helper j takes the place
// j + 1 by marking its own place word; the caller, once its own share is
// done, marks every place nobody took as withdrawn, so a helper that comes
// too late cannot join. A few calling threads have an offer each; the rest
// hand out their runs by mailbox.
class Offer {
 public:
  // The word: the generation above, the open bit and the places below.
  static constexpr std::uint64_t kPlaces = 0xffff;
  static constexpr std::uint64_t kOpen = kPlaces + 1;
  static constexpr int kGenerationShift = 17;

  // A helper's place word: the generation it joined, shifted up by one,
  // with the low bit set where the caller withdrew the place instead.
  static std::uint64_t joined(std::uint64_t generation) { return generation << 1; }
  static std::uint64_t withdrawn(std::uint64_t generation) { return generation << 1 | 1; }
  static std::uint64_t generationOf(std::uint64_t place) { return place >> 1; }

  // By the owner: names run for helpers 0 .. places − 1, each counted as a
  // holder of the run, before any place is published.
  void Prepare(ClaimedRun& run, std::size_t places) {
    ++generation_;
    places_ = places;
    run.holders.store(1 + static_cast<int>(places), std::memory_order_relaxed);
    run_.store(&run, std::memory_order_relaxed);
  }

  // By the owner, for a sleeping helper that it hands the run by mailbox
  // instead: the place counts as taken.
  void TakeFor(std::atomic<std::uint64_t>& place) const {
    place.store(joined(generation_), std::memory_order_relaxed);
  }

  // The places go up, for every idle helper to see at once.
  void Publish() { word_.store(generation_ << kGenerationShift | kOpen | places_, std::memory_order_release); }

  // The run whose place index offers, once that helper has marked its place;
  // null if there is none for it or it was withdrawn. A helper asks once
  // per generation.
  ClaimedRun* Join(std::size_t index, std::atomic<std::uint64_t>& place, std::uint64_t& lastGeneration) const {
    const std::uint64_t w = word_.load(std::memory_order_acquire);
    if ((w & kOpen) == 0 || index >= (w & kPlaces)) return nullptr;
    const std::uint64_t generation = w >> kGenerationShift;
    if (generation == lastGeneration) return nullptr;
    lastGeneration = generation;
    // Read before the place is marked: once it is, the owner may finish and
    // name its next run here.
    ClaimedRun* run = run_.load(std::memory_order_relaxed);
    // What a runner reads first comes while the place is marked.
    run->prefetchForRunner();
    // Only a place last marked in an earlier generation can be taken: this
    // one's may be taken already (the owner handed this helper the run by
    // mailbox) or withdrawn, and a helper that read the word long ago may
    // find a later generation's mark, which it must leave alone.
    std::uint64_t seen = place.load(std::memory_order_relaxed);
    while (generationOf(seen) < generation) {
      if (place.compare_exchange_weak(seen, joined(generation), std::memory_order_acq_rel)) return run;
    }
    return nullptr;
  }

  // By the owner once its own share is done: withdraws every place nobody
  // took and closes the offer; gives how many were withdrawn.
  template <typename PlaceOf>
  std::size_t Close(PlaceOf placeOf) {
    std::size_t untaken = 0;
    for (std::size_t j = 0; j < places_; ++j) {
      std::atomic<std::uint64_t>& place = placeOf(j);
      std::uint64_t seen = place.load(std::memory_order_acquire);
      while (seen != joined(generation_)) {
        if (place.compare_exchange_weak(seen, withdrawn(generation_), std::memory_order_acq_rel)) {
          ++untaken;
          break;
        }
      }
    }
    word_.store(generation_ << kGenerationShift, std::memory_order_release);
    return untaken;
  }

 private:
  alignas(kCacheLine) std::atomic<std::uint64_t> word_{0};
  std::atomic<ClaimedRun*> run_{nullptr};
  // The owner's own.
  std::uint64_t generation_ = 0;
  std::size_t places_ = 0;
};

constexpr std::size_t kOffers = 4;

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
  // Every helper is stopped, then joined while the offers and the sleep
  // mask it may still read are there.
  ~HelperPool() {
    const std::size_t n = count_.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < n; ++i) helpers_[i]->Stop();
    for (std::size_t i = 0; i < n; ++i) helpers_[i]->thread.join();
  }

  // Gives the run to up to wanted free helpers; a helper busy with another
  // batch is simply not used. Sleepers are reserved before any helper is
  // handed the run, so their list is complete before a helper reads it; an
  // idle helper is then claimed and handed the run in one step. The caller
  // starts the wake-ups: a helper that looks idle may be serving another
  // caller's offer.
  void Dispatch(ClaimedRun& run, std::size_t wanted) {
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
      }
    }
    if (given < wanted) run.release(static_cast<int>(wanted - given));
  }

  // Offers the run's places to the first wanted helpers through the
  // caller's offer; those asleep are handed it by mailbox instead, and the
  // caller has to wake them.
  void OfferPlaces(std::size_t offer, ClaimedRun& run, std::size_t wanted) {
    ensureHelpers(wanted);
    Offer& o = offers_[offer];
    o.Prepare(run, wanted);
    // Sleepers are all reserved before any is handed the run, so their list
    // is complete before a woken one reads it.
    std::array<Helper*, kMaxHelpers> reserved;
    std::size_t count = 0;
    for (std::size_t word = 0; word * 64 < wanted; ++word) {
      std::uint64_t bits = asleep_[word].load(std::memory_order_seq_cst);
      if (wanted - word * 64 < 64) bits &= (std::uint64_t{1} << (wanted - word * 64)) - 1;
      for (; bits != 0; bits &= bits - 1) {
        const std::size_t j = word * 64 + static_cast<std::size_t>(std::countr_zero(bits));
        Helper& h = *helpers_[j];
        if (h.mail.load(std::memory_order_relaxed) != kSleeping || !h.reserving()) continue;
        reserved[count++] = &h;
        run.sleepers[run.sleeperCount++] = &h.mail;
        run.shareOf[j] = j + 1;
        o.TakeFor(h.places[offer]);
      }
    }
    // Only a stop moves a reserved helper on, and a stopping helper never
    // takes the run, so its hold goes back.
    for (std::size_t k = 0; k < count; ++k) {
      if (!reserved[k]->handOver(kReserved, run)) run.release();
    }
    o.Publish();
  }

  // Once the caller's own share is done: the holds of helpers that never
  // took their places go back.
  void CloseOffer(std::size_t offer, ClaimedRun& run) {
    const std::size_t untaken = offers_[offer].Close(
        [this, offer](std::size_t j) -> std::atomic<std::uint64_t>& { return helpers_[j]->places[offer]; });
    if (untaken > 0) run.release(static_cast<int>(untaken));
  }

  // An offer of the calling thread's own for as long as it runs, or
  // kOffers when all are taken.
  std::size_t LeaseOffer() {
    unsigned taken = leased_.load(std::memory_order_relaxed);
    while (taken != (1u << kOffers) - 1) {
      const unsigned slot = static_cast<unsigned>(std::countr_one(taken));
      if (leased_.compare_exchange_weak(taken, taken | 1u << slot, std::memory_order_acquire)) return slot;
    }
    return kOffers;
  }

  void ReturnOffer(std::size_t offer) {
    if (offer < kOffers) leased_.fetch_and(~(1u << offer), std::memory_order_release);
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
      auto helper = std::make_unique<Helper>(*this, n);
      helper->thread = std::jthread([h = helper.get()] { h->Loop(); });
      helpers_[n] = std::move(helper);
      count_.store(n + 1, std::memory_order_release);
    }
    return n;
  }

  // On a cache line of its own: a helper spins on its mailbox, and the
  // caller writes to every helper's mailbox in turn.
  struct alignas(kCacheLine) Helper {
    Helper(HelperPool& in, std::size_t at) : pool(in), index(at) {}

    std::atomic<Mail> mail{kIdle};
    // This helper's place in each offer (see Offer).
    std::array<std::atomic<std::uint64_t>, kOffers> places{};
    HelperPool& pool;
    const std::size_t index;  // in the pool
    // The generation of each offer last asked about.
    std::array<std::uint64_t, kOffers> lastOffer{};
    std::jthread thread;  // joined when the pool goes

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
      SpinBudget budget;
      for (unsigned i = 1;; ++i) {
        const Mail m = mail.load(std::memory_order_acquire);
        if (m == kStop) return;
        if (stateOf(m) == kAssigned) {
          ClaimedRun* run = runOf(m);
          // Each step is a compare-exchange so that a stop request is never
          // overwritten. Whoever moves the helper out of kAssigned, this
          // thread or the stop, gives back its hold on the run.
          if (!advance(m, kBusy)) return;
          serve(*run, run->shareOf[index]);
          if (!advance(kBusy, kIdle)) return;
        } else if (ClaimedRun* offered = m == kIdle ? joinOffer() : nullptr) {
          serve(*offered, index + 1);
        } else {
          // A reserved helper keeps spinning: its batch is moments away.
          if (m == kIdle && i % 64 == 0 && budget.Spent()) {
            sleep();
          } else {
            cpuRelax();
            continue;
          }
        }
        budget = SpinBudget();
        i = 0;
      }
    }

    ClaimedRun* joinOffer() {
      for (std::size_t o = 0; o < kOffers; ++o) {
        if (ClaimedRun* run = pool.offers_[o].Join(index, places[o], lastOffer[o])) return run;
      }
      return nullptr;
    }

    void serve(ClaimedRun& run, std::size_t share) {
      run.wakeSleepers();
      run.runAvailable(share);
      run.release();
    }

    // Marked asleep before it stops watching the offers: a caller that
    // finds the mark hands it the run by mailbox and wakes it; one that just
    // missed it withdraws the place at the end of its batch.
    void sleep() {
      std::atomic<std::uint64_t>& bits = pool.asleep_[index / 64];
      const std::uint64_t bit = std::uint64_t{1} << (index % 64);
      bits.fetch_or(bit, std::memory_order_seq_cst);
      if (advance(kIdle, kSleeping)) mail.wait(kSleeping, std::memory_order_acquire);
      bits.fetch_and(~bit, std::memory_order_relaxed);
    }

    bool advance(Mail from, Mail to) { return mail.compare_exchange_strong(from, to, std::memory_order_acq_rel); }
  };

  std::array<std::unique_ptr<Helper>, kMaxHelpers> helpers_;
  std::atomic<std::size_t> count_{0};
  std::mutex growMu_;
  std::array<Offer, kOffers> offers_;
  alignas(kCacheLine) std::atomic<unsigned> leased_{0};
  alignas(kCacheLine) std::array<std::atomic<std::uint64_t>, kMaxHelpers / 64> asleep_{};
};

HelperPool& pool() {
  static HelperPool p;
  return p;
}

// The calling thread's offer, kept while the thread runs.
struct OfferLease {
  explicit OfferLease(HelperPool& in) : pool(in), offer(in.LeaseOffer()) {}
  ~OfferLease() { pool.ReturnOffer(offer); }
  OfferLease(const OfferLease&) = delete;
  OfferLease& operator=(const OfferLease&) = delete;

  HelperPool& pool;
  const std::size_t offer;
};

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

void runClaimed(std::size_t count, int helpers, const ClaimedWork& body) {
  if (count == 0) return;
  thread_local CallerRun mine;
  ClaimedRun& run = mine.fresh();
  const std::size_t wanted = std::min(static_cast<std::size_t>(std::max(helpers, 0)), kMaxHelpers);
  run.reset(count, body, wanted);
  HelperPool& p = pool();
  thread_local OfferLease lease(p);
  const bool offered = wanted > 0 && lease.offer < kOffers;
  if (offered) {
    p.OfferPlaces(lease.offer, run, wanted);
  } else if (wanted > 0) {
    p.Dispatch(run, wanted);
  }
  run.wakeSleepers();
  run.runAvailable(0);
  if (offered) p.CloseOffer(lease.offer, run);
  run.waitAllDone();
}

}  // namespace tamrel::protocol
