// The batch helpers: every index runs exactly once, also when several
// threads run batches at once, a held-up runner's indices go to the others,
// a batch never outlives its call, and helpers that went to sleep between
// batches are all woken by the next one.
#include <gtest/gtest.h>
#include <sched.h>
#include <sodium.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/sodium.h"
#include "protocol/parallel.h"
#include "protocol/session.h"

namespace tamrel::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Generous: only a lost wake-up makes a wait run out.
constexpr auto kGiveUpAfter = std::chrono::seconds(20);

// Helpers sleep as soon as they have nothing to do, and so do callers
// waiting for helpers; the previous spin comes back at the end.
class SleepingHelpers : public ::testing::Test {
 protected:
  void TearDown() override {
    setIdleSpin(previousSpin_);
    setMaxProcs(0);
  }

  // Yields until every pool thread sleeps, so that the next batch has to
  // wake each helper it uses; false if they never all do.
  static bool AwaitAllAsleep() {
    const auto until = std::chrono::steady_clock::now() + kGiveUpAfter;
    while (!allHelpersAsleep()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::yield();
    }
    return true;
  }

 private:
  std::chrono::nanoseconds previousSpin_ = setIdleSpin(std::chrono::nanoseconds(0));
};

// Every runner takes one index and then waits for all the others, so the
// batch completes only if each sleeping helper was woken and took part.
TEST_F(SleepingHelpers, EverySleeperIsWokenAndRuns) {
  for (int helpers : {1, 2, 7, 12}) {
    SCOPED_TRACE(helpers);
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      const auto runners = static_cast<std::size_t>(helpers) + 1;
      runClaimed(runners, helpers, [](std::size_t) {});  // starts the helpers
      ASSERT_TRUE(AwaitAllAsleep());
      std::atomic<std::size_t> arrived{0};
      std::atomic<bool> gaveUp{false};
      std::vector<std::atomic<int>> hits(runners);
      runClaimed(runners, helpers, [&](std::size_t i) {
        ++hits[i];
        ++arrived;
        const auto until = std::chrono::steady_clock::now() + kGiveUpAfter;
        while (arrived.load() < runners) {
          if (std::chrono::steady_clock::now() >= until) {
            gaveUp = true;
            return;
          }
          std::this_thread::yield();
        }
      });
      EXPECT_FALSE(gaveUp.load()) << "only " << arrived.load() << " of " << runners << " runners took part";
      for (std::size_t i = 0; i < runners; ++i) EXPECT_EQ(hits[i].load(), 1) << i;
    }
  }
}

// Batches sealed and opened by helpers that sleep between batches give the
// frames a receiver opens one by one, with reused frame buffers.
TEST_F(SleepingHelpers, BatchesSealAndOpenEveryFrame) {
  setMaxProcs(8);
  base::EnsureSodium();
  Key c2s, s2c;
  randombytes_buf(c2s.data(), c2s.size());
  randombytes_buf(s2c.data(), s2c.size());
  constexpr MagicBytes kMagic = {7, 9};
  Session sender(5, c2s, s2c, kMagic, Role::Client);
  Session batchReceiver(5, c2s, s2c, kMagic, Role::Server);
  Session singleReceiver(5, c2s, s2c, kMagic, Role::Server);
  std::vector<Bytes> frames;
  for (std::uint8_t round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    std::vector<Bytes> payloads;
    for (std::size_t i = 0; i < 32; ++i) payloads.push_back(Bytes(100 + 40 * i, static_cast<std::uint8_t>(round + i)));
    const std::vector<std::span<const std::uint8_t>> views(payloads.begin(), payloads.end());
    ASSERT_TRUE(AwaitAllAsleep());
    ASSERT_FALSE(sender.PackBatchInto(views, frames));
    ASSERT_EQ(frames.size(), payloads.size());
    ASSERT_TRUE(AwaitAllAsleep());
    const std::vector<UnpackResult> opened = batchReceiver.UnpackBatch(frames);
    ASSERT_EQ(opened.size(), payloads.size());
    for (std::size_t i = 0; i < payloads.size(); ++i) {
      auto single = singleReceiver.Unpack(frames[i]);
      ASSERT_TRUE(single.has_value()) << i;
      EXPECT_EQ(single->Payload, payloads[i]) << i;
      EXPECT_FALSE(opened[i].Err) << i;
      EXPECT_EQ(opened[i].Payload, payloads[i]) << i;
    }
  }
}

// Callers that come and go while helpers sleep between batches: once they
// have all gone and every helper sleeps again, no run they made is left.
TEST_F(SleepingHelpers, NoRunOutlivesItsCallerAndHelpers) {
  constexpr int kCallers = 6;
  constexpr int kBatches = 300;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(AwaitAllAsleep());
    const std::size_t before = liveBatchRuns();
    std::atomic<int> failures{0};
    {
      std::vector<std::jthread> callers;
      for (int c = 0; c < kCallers; ++c) {
        callers.emplace_back([&, c] {
          for (int b = 0; b < kBatches; ++b) {
            const std::size_t n = 1 + static_cast<std::size_t>(c * 13 + b * 7) % 40;
            std::vector<std::atomic<int>> hits(n);
            runClaimed(n, 1 + (c + b) % 7, [&](std::size_t i) { ++hits[i]; });
            for (auto& h : hits) failures += h.load() == 1 ? 0 : 1;
          }
        });
      }
    }
    EXPECT_EQ(failures.load(), 0);
    ASSERT_TRUE(AwaitAllAsleep());
    EXPECT_EQ(liveBatchRuns(), before);
  }
}

// Batch after batch with the number of helpers and their idle spin
// changing, so that helpers join some batches by the caller's offer, are
// handed others while asleep, and come to still others too late, after the
// caller has withdrawn their places and gone on to its next batch: every
// index runs once, and once all sleep again no run is left.
TEST_F(SleepingHelpers, ChangingHelperCountsAndSpinsRunEveryIndexOnce) {
  runClaimed(2, 1, [](std::size_t) {});  // the run this thread keeps
  ASSERT_TRUE(AwaitAllAsleep());
  const std::size_t before = liveBatchRuns();
  std::mt19937 rng(11);
  int failures = 0;
  for (int b = 0; b < 10000; ++b) {
    if (b % 500 == 0) setIdleSpin(std::chrono::nanoseconds(b % 1000 == 0 ? 0 : 20000));
    const std::size_t n = 1 + rng() % 40;
    const int helpers = static_cast<int>(rng() % 15);
    std::vector<std::atomic<int>> hits(n);
    runClaimed(n, helpers, [&](std::size_t i) { ++hits[i]; });
    for (auto& h : hits) failures += h.load() == 1 ? 0 : 1;
    if (rng() % 64 == 0) std::this_thread::yield();
  }
  EXPECT_EQ(failures, 0);
  setIdleSpin(std::chrono::nanoseconds(0));
  ASSERT_TRUE(AwaitAllAsleep());
  EXPECT_EQ(liveBatchRuns(), before);
}

// Checked after the pool has gone at process exit (handlers registered
// before the pool was made run after it is destroyed).
void exitIfAnyRunIsLeft() {
  if (liveBatchRuns() != 0) _exit(3);
}

// Puts the calling thread on one processor, and with idle priority if asked:
// threads it starts inherit both.
bool pinTo(int cpu, bool idlePriority) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  if (sched_setaffinity(0, sizeof(set), &set) != 0) return false;
  if (!idlePriority) return true;
  sched_param param{};
  return sched_setscheduler(0, SCHED_IDLE, &param) == 0;
}

// A process that ends straight after a batch whose sleeping helpers have
// not started on it yet: stopping them gives their holds back, so the run
// is freed rather than lost. The helpers share the caller's processor at
// idle priority, so the caller reaches the end before any of them runs.
TEST_F(SleepingHelpers, EndingTheProcessFreesRunsHelpersNeverStarted) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr int kHelpers = 12;
  EXPECT_EXIT(
      {
        std::atexit(exitIfAnyRunIsLeft);
        const int cpu = sched_getcpu();
        bool started = false;
        std::jthread([&] {
          started = pinTo(cpu, true);
          runClaimed(kHelpers + 1, kHelpers, [](std::size_t) {});
        }).join();
        if (!started || !pinTo(cpu, false) || !AwaitAllAsleep()) _exit(2);
        runClaimed(1, kHelpers, [](std::size_t) {});
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Each runner starts on indices of its own; one held up on its first leaves
// the rest of its own to the others, who take them once done with theirs.
TEST(RunClaimed, AHeldUpRunnerLeavesItsOwnIndicesToTheOthers) {
  for (int helpers : {1, 3, 7}) {
    SCOPED_TRACE(helpers);
    const std::size_t n = 4 * (static_cast<std::size_t>(helpers) + 1);
    std::atomic<std::size_t> others{0};
    std::atomic<bool> gaveUp{false};
    std::vector<std::atomic<int>> hits(n);
    runClaimed(n, helpers, [&](std::size_t i) {
      ++hits[i];
      if (i != 0) {
        ++others;
        return;
      }
      const auto until = std::chrono::steady_clock::now() + kGiveUpAfter;
      while (others.load() < n - 1) {
        if (std::chrono::steady_clock::now() >= until) {
          gaveUp = true;
          return;
        }
        std::this_thread::yield();
      }
    });
    EXPECT_FALSE(gaveUp.load()) << "the other indices waited for the held-up runner";
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(hits[i].load(), 1) << i;
  }
}

TEST(ParallelFor, EveryIndexOnceFromManyCallersAtOnce) {
  constexpr int kCallers = 6;
  constexpr int kRounds = 200;
  std::vector<std::jthread> callers;
  std::atomic<int> failures{0};
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      for (int round = 0; round < kRounds; ++round) {
        const std::ptrdiff_t n = 1 + (c * 37 + round * 11) % 97;
        std::vector<int> hits(static_cast<std::size_t>(n), 0);
        parallelFor(n, [&](std::ptrdiff_t i) { ++hits[static_cast<std::size_t>(i)]; });
        for (int h : hits) failures += h == 1 ? 0 : 1;
      }
    });
  }
  callers.clear();
  EXPECT_EQ(failures.load(), 0);
}

TEST(ParallelFor, SmallBatchesAndOneProcessorRunInOrderOnTheCaller) {
  const std::thread::id self = std::this_thread::get_id();
  for (int procs : {0, 1}) {
    setMaxProcs(procs);
    const std::ptrdiff_t n = procs == 1 ? 50 : 4;
    std::vector<std::ptrdiff_t> order;
    bool elsewhere = false;
    parallelFor(n, [&](std::ptrdiff_t i) {
      order.push_back(i);
      elsewhere |= std::this_thread::get_id() != self;
    });
    ASSERT_EQ(order.size(), static_cast<std::size_t>(n));
    for (std::ptrdiff_t i = 0; i < n; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    EXPECT_FALSE(elsewhere);
  }
  setMaxProcs(0);
  parallelFor(0, [](std::ptrdiff_t) { FAIL(); });
}

}  // namespace
}  // namespace tamrel::protocol
