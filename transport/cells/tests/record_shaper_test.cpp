// The record shaper: the lengths of the writes it makes below, when it makes
// them, and how it fails and closes. The shaper runs on a manual clock, so
// its idle flush comes only when a test moves the clock.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "transport/cells/record_shaper.h"
#include "transport/cells/tests/watched_clock.h"
#include "transport/conn/errors.h"

namespace tamrel::transport {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// A stream that keeps only the lengths of the writes it gets and the times
// of the shaper's clock they came at, and can be told to fail them.
class RecordLog final : public StreamConn {
 public:
  struct Shared {
    explicit Shared(const base::Clock& clock) : clock(clock) {}
    const base::Clock& clock;
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::size_t> lengths;
    std::vector<base::SteadyTime> times;
    base::Error failWith;
    int closes = 0;
  };
  explicit RecordLog(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  base::Result<std::size_t> Read(MutableBytes) override { return base::Fail(ErrEOF); }
  base::Result<std::size_t> Write(ConstBytes data) override {
    std::lock_guard lock(shared_->mu);
    if (shared_->failWith) return base::Fail(shared_->failWith);
    shared_->lengths.push_back(data.size());
    shared_->times.push_back(shared_->clock.Now());
    shared_->cv.notify_all();
    return data.size();
  }
  base::Error SetReadDeadline(base::SteadyTime) override { return {}; }
  base::Error SetWriteDeadline(base::SteadyTime) override { return {}; }
  base::Error Close() override {
    std::lock_guard lock(shared_->mu);
    ++shared_->closes;
    return {};
  }
  base::AddrPort LocalAddr() const override { return {}; }
  base::AddrPort RemoteAddr() const override { return {}; }

 private:
  std::shared_ptr<Shared> shared_;
};

struct Shaped {
  testclock::WatchedClock clock;
  std::shared_ptr<RecordLog::Shared> log = std::make_shared<RecordLog::Shared>(clock);
  std::unique_ptr<RecordShaper> shaper;

  explicit Shaped(RecordShaper::TargetDraw draw = {})
      : shaper(std::make_unique<RecordShaper>(std::make_unique<RecordLog>(log), std::move(draw), &clock)) {}

  std::vector<std::size_t> Lengths() {
    std::lock_guard lock(log->mu);
    return log->lengths;
  }
  // Waits until at least n records were written, or the limit passes.
  std::vector<std::size_t> WaitFor(std::size_t n) {
    std::unique_lock lock(log->mu);
    log->cv.wait_for(lock, testclock::waitLimit, [&] { return log->lengths.size() >= n; });
    return log->lengths;
  }
  // Moves the clock on and waits until the idle timer has looked at it and
  // done what it found due: it reads the clock under the shaper's lock and
  // flushes before letting go of it, so once Pending can take the lock, the
  // timer's turn is over.
  ::testing::AssertionResult AdvanceAndLetTheTimerLook(std::chrono::nanoseconds by) {
    std::uint64_t seen = clock.Advance(by);
    if (!clock.WaitForReadings(seen + 1)) return ::testing::AssertionFailure() << "the idle timer never looked";
    static_cast<void>(shaper->Pending());
    return ::testing::AssertionSuccess();
  }
};

RecordShaper::TargetDraw always(std::size_t n) {
  return [n] { return n; };
}

TEST(RecordShaper, LongBurstFollowsTheMixWithoutLongRuns) {
  // The clock stands still, so no idle flush cuts a record short.
  Shaped shaped;
  Bytes chunk(65536, 0x42);
  while (shaped.Lengths().size() < 100000) ASSERT_TRUE(shaped.shaper->Write(chunk));
  auto lengths = shaped.Lengths();
  std::size_t full = 0, half = 0, small = 0, other = 0, run = 0, longest = 0, last = 0;
  for (std::size_t n : lengths) {
    run = n == last ? run + 1 : 1;
    last = n;
    longest = std::max(longest, run);
    if (n == DefaultShapeMaxRecord) {
      ++full;
    } else if (n >= DefaultShapeMaxRecord / 2) {
      ++half;
    } else if (n >= DefaultShapePaddingMin && n <= DefaultShapePaddingMax + 1) {
      ++small;
    } else {
      ++other;
    }
  }
  EXPECT_LE(longest, static_cast<std::size_t>(shapeMaxSameRun));
  double total = static_cast<double>(lengths.size());
  EXPECT_EQ(other, 0u);
  // 62 / 23 / 15 per cent, moved a little by the run rule, which turns the
  // seventh full record of a run into a small one.
  EXPECT_NEAR(full / total, 0.62, 0.025);
  EXPECT_NEAR(half / total, 0.23, 0.025);
  EXPECT_NEAR(small / total, 0.15, 0.025);
}

TEST(RecordShaper, RunRuleHoldsForAPinnedLength) {
  // Every draw asks for 1000 bytes: after six in a row another length comes.
  Shaped shaped(always(1000));
  Bytes chunk(100000, 1);
  ASSERT_TRUE(shaped.shaper->Write(chunk));
  auto lengths = shaped.Lengths();
  ASSERT_GT(lengths.size(), 50u);
  std::size_t run = 0, last = 0;
  for (std::size_t n : lengths) {
    run = n == last ? run + 1 : 1;
    last = n;
    ASSERT_LE(run, static_cast<std::size_t>(shapeMaxSameRun));
  }
}

TEST(RecordShaper, FullRecordsGoAtOnceAndTheRestWaits) {
  Shaped shaped(always(DefaultShapeMaxRecord));
  ASSERT_EQ(shaped.shaper->Write(Bytes(40000, 7)).value(), 40000u);
  EXPECT_EQ(shaped.Lengths(), (std::vector<std::size_t>{16384, 16384}));
  EXPECT_EQ(shaped.shaper->Pending(), 7232u);
  shaped.clock.Advance(DefaultShapeIdleMax);
  EXPECT_EQ(shaped.WaitFor(3), (std::vector<std::size_t>{16384, 16384, 7232}));
  EXPECT_EQ(shaped.shaper->Pending(), 0u);
}

TEST(RecordShaper, SmallWriteGoesOutAfterTheIdleTime) {
  Shaped shaped(always(DefaultShapeMaxRecord));
  const base::SteadyTime start = shaped.clock.Now();
  ASSERT_TRUE(shaped.shaper->Write(Bytes(1536, 7)));
  EXPECT_TRUE(shaped.Lengths().empty());
  // Not before the shortest idle time, and by the longest.
  ASSERT_TRUE(shaped.AdvanceAndLetTheTimerLook(DefaultShapeIdleMin - 1ns));
  EXPECT_TRUE(shaped.Lengths().empty());
  shaped.clock.Advance(DefaultShapeIdleMax - DefaultShapeIdleMin + 1ns);
  EXPECT_EQ(shaped.WaitFor(1), std::vector<std::size_t>{1536});
  std::lock_guard lock(shaped.log->mu);
  ASSERT_EQ(shaped.log->times.size(), 1u);
  auto after = shaped.log->times[0] - start;
  EXPECT_GE(after, DefaultShapeIdleMin);
  EXPECT_LE(after, DefaultShapeIdleMax);
}

TEST(RecordShaper, SmallTargetWritesAtOnce) {
  Shaped shaped(always(300));
  ASSERT_TRUE(shaped.shaper->Write(Bytes(1536, 7)));
  auto lengths = shaped.Lengths();
  ASSERT_FALSE(lengths.empty());
  EXPECT_EQ(lengths[0], 300u);
}

TEST(RecordShaper, CloseWritesWhatIsPendingOnce) {
  Shaped shaped(always(DefaultShapeMaxRecord));
  ASSERT_TRUE(shaped.shaper->Write(Bytes(5000, 7)));
  EXPECT_FALSE(shaped.shaper->Close());
  EXPECT_EQ(shaped.Lengths(), std::vector<std::size_t>{5000});
  EXPECT_FALSE(shaped.shaper->Close());
  EXPECT_EQ(shaped.log->closes, 1);
  auto after = shaped.shaper->Write(Bytes(10, 7));
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), ErrClosed);
}

TEST(RecordShaper, WriteFailureSticksAndStopsTheIdleFlush) {
  Shaped shaped(always(1000));
  base::Error broken = base::NewError("broken pipe");
  ASSERT_TRUE(shaped.shaper->Write(Bytes(500, 7)));  // pending, idle timer armed
  {
    std::lock_guard lock(shaped.log->mu);
    shaped.log->failWith = broken;
  }
  auto failed = shaped.shaper->Write(Bytes(600, 7));  // completes a record: fails below
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), broken);
  {
    std::lock_guard lock(shaped.log->mu);
    shaped.log->failWith = {};
  }
  auto again = shaped.shaper->Write(Bytes(10, 7));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), broken);
  ASSERT_TRUE(shaped.AdvanceAndLetTheTimerLook(DefaultShapeIdleMax));
  EXPECT_TRUE(shaped.Lengths().empty());
  EXPECT_EQ(shaped.shaper->Close(), broken);
  EXPECT_TRUE(shaped.Lengths().empty());
}

}  // namespace
}  // namespace tamrel::transport
