// Cell connections end to end over an in-memory stream: frames of every size
// through arbitrary stream chunking, the flush and its grid, heartbeats ahead
// of the queue, the congestion rules (stale drop, writers waiting on a full
// queue) and Close against a peer that does not read. Where the order of
// events matters the connection runs on a manual clock and the test waits
// for flushes, for blocked stream writes and for waiting writers rather
// than sleeping.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "transport/cells/cell_conn.h"
#include "transport/cells/record_shaper.h"
#include "transport/cells/tests/cell_test_stream.h"
#include "transport/cells/tests/watched_clock.h"

namespace tamrel::transport {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

const base::AddrPort kNowhere{};

// Timing shrunk so that tests see flushes, drops and the close watchdog in
// milliseconds.
CellTiming fastTiming() {
  CellTiming t;
  t.maxDelay = 1ms;
  t.flushTick = 1ms;
  t.closeFlushTimeout = 150ms;
  t.sojournDrop = 40ms;
  return t;
}

Bytes frameOf(std::size_t n, std::uint32_t tag) {
  Bytes frame(n);
  std::mt19937 gen(tag);
  for (auto& b : frame) b = static_cast<std::uint8_t>(gen());
  if (n >= 4) base::PutUint32(frame.data(), tag);
  return frame;
}

// Reads whole cells from the raw end and gives the solo frames' first bytes
// as tags (frames here are at least 4 bytes long).
std::vector<std::uint32_t> soloTags(const Bytes& stream) {
  std::vector<std::uint32_t> tags;
  for (std::size_t at = 0; at + DefaultCellSize <= stream.size(); at += DefaultCellSize) {
    const std::uint8_t* cell = stream.data() + at;
    std::size_t off = 0;
    while (off + cellEntryHeaderLen <= DefaultCellSize && cell[off] != cellKindTerm) {
      std::size_t len = base::Uint16(cell + off + 1);
      if (cell[off] == cellKindFrameSolo && len >= 4) tags.push_back(base::Uint32(cell + off + 3));
      off += cellEntryHeaderLen + len;
    }
  }
  return tags;
}

// Reads until want bytes, the end of the stream or the limit, which only
// guards against a test that would otherwise hang.
Bytes readAll(StreamConn& stream, std::size_t want, std::chrono::milliseconds limit = 2000ms) {
  Bytes out;
  if (base::Error err = stream.SetReadDeadline(std::chrono::steady_clock::now() + limit)) {
    ADD_FAILURE() << err.Message();
    return out;
  }
  Bytes buf(65536);
  while (out.size() < want) {
    auto n = stream.Read(buf);
    if (!n) break;
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  return out;
}

// A cell connection over an in-memory pipe on a manual clock: nothing is
// flushed until the test moves the clock, and the test can wait for every
// flush to end, for the scheduler to block in a write and for writers to
// wait for room.
struct ClockedConn {
  testpipe::MemPipe pipe;
  testclock::WatchedClock clock;
  std::atomic<std::size_t> flushes{0};
  std::atomic<std::size_t> writerWaits{0};
  const CellTiming timing;
  std::unique_ptr<CellConn> conn;  // last, so that it closes while the rest is still there

  explicit ClockedConn(CellOptions options = {.BatchWrites = true}, CellTiming shrunk = fastTiming())
      : timing(withClock(shrunk)), conn(std::make_unique<CellConn>(std::move(pipe.a), options, timing)) {}

  // Moves the clock far enough for whatever is queued to be due.
  void MakeFlushDue() { clock.Advance(timing.maxDelay + timing.flushTick); }
  bool WaitForFlushes(std::size_t n) {
    return clock.WaitUntil([&](std::uint64_t) { return flushes.load() >= n; });
  }
  // Waits until writers have started to wait for room n times in all.
  bool WaitForWriterWaits(std::size_t n) {
    return clock.WaitUntil([&](std::uint64_t) { return writerWaits.load() >= n; });
  }
  bool WaitForBlockedWrite() {
    return pipe.WaitUntil([&] { return pipe.aToB->waitingWriters > 0; });
  }
  void SetCapacity(std::size_t bytes) {
    pipe.Change([&] { pipe.aToB->capacity = bytes; });
  }

 private:
  CellTiming withClock(CellTiming t) {
    t.clock = &clock;
    t.afterFlush = [this] {
      flushes.fetch_add(1);
      clock.Notify();
    };
    t.writerWaits = [this] {
      writerWaits.fetch_add(1);
      clock.Notify();
    };
    return t;
  }
};

TEST(CellConn, HundredByteFrameReachesTheStreamAsOneCell) {
  for (bool batch : {false, true}) {
    SCOPED_TRACE(batch);
    testpipe::MemPipe pipe;
    CellConn conn(std::move(pipe.a), CellOptions{.BatchWrites = batch});
    Bytes frame = frameOf(100, 1);
    ASSERT_EQ(conn.WriteTo(frame, kNowhere).value(), 100u);
    Bytes cell = readAll(*pipe.b, DefaultCellSize);
    ASSERT_EQ(cell.size(), DefaultCellSize);
    EXPECT_EQ(cell[0], 4);
    EXPECT_EQ(base::Uint16(&cell[1]), 100);
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), cell.begin() + 3));
    EXPECT_EQ(cell[103], 0xFF);
    // Nothing more, not even from the final flush: one frame, one cell.
    ASSERT_FALSE(conn.Close());
    EXPECT_TRUE(readAll(*pipe.b, SIZE_MAX).empty());
  }
}

TEST(CellConn, FirstFlushWaitsItsDelayAndFallsOnTheGrid) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds maxDelay;
    std::chrono::nanoseconds writeAt;  // after the connection started
    std::chrono::nanoseconds earliest;
    std::chrono::nanoseconds latest;
  };
  // The grid starts one 5 ms tick after the connection: 5, 10, 15 ms, ...
  const std::vector<Case> cases = {
      {"before the first grid point waits for it", 0ns, 0ms, 5ms, 5ms},
      {"between two points goes at the next", 0ns, 7ms, 10ms, 10ms},
      {"on a point goes at once", 0ns, 10ms, 10ms, 10ms},
      {"a random delay of up to 15 ms, rounded up to the grid", DefaultMaxDelay, 7ms, 10ms, 25ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CellTiming timing;
    timing.maxDelay = c.maxDelay;
    ClockedConn clocked({.BatchWrites = true}, timing);
    clocked.clock.Advance(c.writeAt);
    ASSERT_TRUE(clocked.conn->WriteTo(frameOf(100, 1), kNowhere));
    // The clock moves on in steps of 1 ms. A look that finds the flush not
    // yet due reads the clock once and waits; one that finds it due reads it
    // once more for the flush itself and then waits for the next write. So
    // three readings without a flush mean that this step is not the one.
    std::chrono::nanoseconds now = c.writeAt;
    while (true) {
      const std::uint64_t seen = clocked.clock.Readings();
      ASSERT_TRUE(clocked.clock.WaitUntil(
          [&](std::uint64_t readings) { return clocked.flushes.load() > 0 || readings >= seen + 3; }));
      if (clocked.flushes.load() > 0) break;
      ASSERT_LT(now, c.latest) << "no flush by " << c.latest.count() << " ns";
      clocked.clock.Advance(1ms);
      now += 1ms;
    }
    EXPECT_GE(now, c.earliest);
    EXPECT_LE(now, c.latest);
    EXPECT_EQ(now % timing.flushTick, 0ns) << now.count() << " ns is off the grid";
    EXPECT_EQ(readAll(*clocked.pipe.b, DefaultCellSize).size(), DefaultCellSize);
  }
}

TEST(CellConn, RandomFramesSurviveArbitraryStreamCuts) {
  for (bool batch : {false, true}) {
    SCOPED_TRACE(batch);
    testpipe::MemPipe pipe;
    CellTiming timing = fastTiming();
    timing.flushTick = 200us;  // the unbatched pauses add up over many cells
    timing.sojournDrop = 10s;  // a slow flush must not cost frames here
    auto writer = std::make_unique<CellConn>(std::move(pipe.a), CellOptions{.BatchWrites = batch}, timing);
    std::mt19937 gen(batch ? 11 : 12);
    pipe.b->SetReadChunker([&gen, chunkGen = std::mt19937(5)]() mutable {
      return std::uniform_int_distribution<std::size_t>(1, 4000)(chunkGen);
    });
    CellConn reader(std::move(pipe.b), CellOptions{}, timing);

    std::vector<std::size_t> sizes = {0, 1, 1532, 1533, maxFrameSize, 3064, 3065};
    std::uniform_int_distribution<std::size_t> small(1, 3000), any(1, maxFrameSize);
    while (sizes.size() < 120) sizes.push_back(gen() % 4 == 0 ? any(gen) : small(gen));
    EXPECT_EQ(writer->WriteTo(Bytes(maxFrameSize + 1), kNowhere).error(), ErrFrameTooLarge);

    // The sender keeps no window: whenever the queue is full its writes
    // wait for the flush to take it.
    std::jthread send([&] {
      for (std::size_t i = 0; i < sizes.size(); ++i) {
        ASSERT_TRUE(writer->WriteTo(frameOf(sizes[i], static_cast<std::uint32_t>(i)), kNowhere));
      }
    });
    // Short read deadlines fall in the middle of cells over and over; each
    // time-out must leave the cell being assembled intact.
    Bytes buffer(maxFrameSize);
    std::size_t got = 0, timeouts = 0, drained = 0;
    auto limit = std::chrono::steady_clock::now() + 20s;
    while (got < sizes.size() && std::chrono::steady_clock::now() < limit) {
      ASSERT_FALSE(reader.SetReadDeadline(std::chrono::steady_clock::now() + 300us));
      auto read = reader.ReadFrom(buffer);
      if (!read) {
        ASSERT_TRUE(IsTimeout(read.error())) << read.error().Message();
        ++timeouts;
        continue;
      }
      ASSERT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(read->n)),
                frameOf(sizes[got], static_cast<std::uint32_t>(got)))
          << "frame " << got;
      ++got;
      auto more = reader.DrainFrames(31);
      for (const Bytes& frame : more) {
        ASSERT_LT(got, sizes.size());
        ASSERT_EQ(frame, frameOf(sizes[got], static_cast<std::uint32_t>(got))) << "drained frame " << got;
        ++got;
        ++drained;
      }
      reader.RecycleFrames(more);
    }
    EXPECT_EQ(got, sizes.size());
    EXPECT_GT(timeouts, 0u);
    EXPECT_GT(drained, 0u);
  }
}

TEST(CellConn, HeartbeatGoesOutInTheFirstCellOfTheNextFlush) {
  // The clock stands still while the queue fills.
  ClockedConn clocked;
  for (std::uint32_t i = 0; i < 10; ++i) ASSERT_TRUE(clocked.conn->WriteTo(frameOf(1532, i), kNowhere));
  ASSERT_TRUE(clocked.conn->WriteToPriority(frameOf(40, 99), kNowhere));
  clocked.MakeFlushDue();
  auto tags = soloTags(readAll(*clocked.pipe.b, 11 * DefaultCellSize));
  ASSERT_EQ(tags.size(), 11u);
  EXPECT_EQ(tags[0], 99u);
  for (std::uint32_t i = 0; i < 10; ++i) EXPECT_EQ(tags[i + 1], i);
}

TEST(CellConn, PriorityFrameTooLargeForOneCellIsRefused) {
  testpipe::MemPipe pipe;
  CellConn conn(std::move(pipe.a), CellOptions{}, fastTiming());
  auto refused = conn.WriteToPriority(Bytes(cellSoloMax + 1), kNowhere);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ErrFrameTooLarge);
  EXPECT_TRUE(conn.WriteToPriority(Bytes(cellSoloMax), kNowhere));
  EXPECT_EQ(readAll(*pipe.b, DefaultCellSize).size(), DefaultCellSize);
  // The refused frame left nothing behind for the final flush either.
  ASSERT_FALSE(conn.Close());
  EXPECT_TRUE(readAll(*pipe.b, SIZE_MAX).empty());
}

// The stream takes one cell and then stops: the scheduler's next write
// blocks, and everything written afterwards waits in the queue.
struct BlockedStream : ClockedConn {
  explicit BlockedStream(CellTiming timing = fastTiming()) : ClockedConn({.BatchWrites = true}, timing) {
    SetCapacity(DefaultCellSize);
  }
  // A test that stops half-way must not leave Close stuck on the manual clock.
  ~BlockedStream() { Unjam(); }
  // Writes frame 1000 (fills the stream) and 1001 (blocks the scheduler).
  void Jam() {
    ASSERT_TRUE(conn->WriteTo(frameOf(1532, 1000), kNowhere));
    MakeFlushDue();
    ASSERT_TRUE(WaitForFlushes(1));
    ASSERT_TRUE(conn->WriteTo(frameOf(1532, 1001), kNowhere));
    MakeFlushDue();
    ASSERT_TRUE(WaitForBlockedWrite());
  }
  void Unjam() { SetCapacity(std::numeric_limits<std::size_t>::max()); }
};

TEST(CellConn, StaleWholeFrameCellsAreDroppedButNeverPartOfAFrame) {
  struct Case {
    const char* name;
    std::vector<std::size_t> queued;  // frames queued behind the jam, tags 0, 1, ...
    std::vector<std::uint32_t> arrive;  // solo tags that come out after the jam
  };
  const std::vector<Case> cases = {
      {"whole-frame cells", {1532, 1532, 1532}, {7}},
      {"a fragment cell at the head keeps what follows", {2000, 1532}, {1, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockedStream blocked;
    ASSERT_NO_FATAL_FAILURE(blocked.Jam());
    for (std::size_t i = 0; i < c.queued.size(); ++i) {
      ASSERT_TRUE(blocked.conn->WriteTo(frameOf(c.queued[i], static_cast<std::uint32_t>(i)), kNowhere));
    }
    blocked.clock.Advance(blocked.timing.sojournDrop + 1ms);  // older than the sojourn limit
    ASSERT_TRUE(blocked.conn->WriteTo(frameOf(1532, 7), kNowhere));
    blocked.Unjam();
    ASSERT_FALSE(blocked.conn->Close());
    Bytes stream = readAll(*blocked.pipe.b, SIZE_MAX);
    auto tags = soloTags(stream);
    ASSERT_GE(tags.size(), 2u);
    EXPECT_EQ(tags[0], 1000u);
    EXPECT_EQ(tags[1], 1001u);
    EXPECT_EQ(std::vector<std::uint32_t>(tags.begin() + 2, tags.end()), c.arrive);
  }
}

TEST(CellConn, NothingIsWrittenAfterAFailedWrite) {
  // The stream takes one cell and a third of the next, then its write
  // deadline passes: the stream now ends in part of a cell, and any cell
  // written after it would be read out of step by the peer.
  for (bool batch : {false, true}) {
    SCOPED_TRACE(batch);
    CellTiming timing = fastTiming();
    timing.writeTimeout = 100ms;  // on the stream's own clock, which is real time
    ClockedConn clocked({.BatchWrites = batch}, timing);
    clocked.SetCapacity(DefaultCellSize + 500);
    CellConn& conn = *clocked.conn;
    ASSERT_TRUE(conn.WriteTo(frameOf(1532, 1), kNowhere));
    clocked.MakeFlushDue();
    ASSERT_TRUE(clocked.WaitForFlushes(1));
    ASSERT_TRUE(conn.WriteTo(frameOf(1532, 2), kNowhere));
    clocked.MakeFlushDue();
    ASSERT_TRUE(clocked.WaitForBlockedWrite());             // stuck in part
    ASSERT_TRUE(conn.WriteTo(frameOf(1532, 3), kNowhere));  // queued behind it
    ASSERT_TRUE(clocked.WaitForFlushes(2));                 // the write deadline has passed
    auto failed = conn.WriteTo(frameOf(10, 4), kNowhere);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(IsTimeout(failed.error())) << failed.error().Message();
    // The stream has room again; the flushes that follow write nothing.
    clocked.SetCapacity(std::numeric_limits<std::size_t>::max());
    clocked.MakeFlushDue();
    ASSERT_TRUE(clocked.WaitForFlushes(3));
    EXPECT_TRUE(conn.Close());
    Bytes stream = readAll(*clocked.pipe.b, SIZE_MAX);
    EXPECT_EQ(stream.size(), DefaultCellSize + 500);
  }
}

// Fills the queue to its limit with whole-frame cells, tags 0 to
// maxQueuedCells - 1, while the clock stands still so that no flush is due.
void fillQueue(CellConn& conn) {
  for (std::size_t i = 0; i < maxQueuedCells; ++i) {
    ASSERT_TRUE(conn.WriteTo(frameOf(1532, static_cast<std::uint32_t>(i)), kNowhere)) << i;
  }
}

std::vector<std::uint32_t> tagsUpTo(std::uint32_t end) {
  std::vector<std::uint32_t> tags(end);
  for (std::uint32_t i = 0; i < end; ++i) tags[i] = i;
  return tags;
}

const base::Error kStreamBroke = base::NewError("stream broke");

TEST(CellConn, WriterWaitingOnAFullQueueIsReleased) {
  constexpr std::uint32_t kWaiting = 7777;  // the tag of the waiting writer's frame
  struct Case {
    const char* name;
    // The scheduler is stuck in a stream write first, so that no flush can
    // take the queue.
    bool jammed;
    std::function<void(ClockedConn&)> beforeWrite;
    std::function<void(ClockedConn&)> release;
    base::Error want;  // empty: the frame is queued
    bool waits = true;  // false: the writer gives its answer at once
  };
  auto setDeadline = [](std::chrono::nanoseconds in) {
    return [in](ClockedConn& c) { ASSERT_FALSE(c.conn->SetWriteDeadline(c.clock.Now() + in)); };
  };
  const std::vector<Case> cases = {
      {"by the flush that takes the queue", false, {}, [](ClockedConn& c) { c.MakeFlushDue(); }, {}},
      // Half the first flush's earliest time: the deadline passes, the flush
      // is not yet due.
      {"by the write deadline", false, setDeadline(500us), [](ClockedConn& c) { c.clock.Advance(500us); },
       ErrIOTimeout},
      {"by a write deadline moved into the past", false, {}, setDeadline(0ns), ErrIOTimeout},
      {"by SetDeadline, which sets the write deadline too", false, {},
       [](ClockedConn& c) { ASSERT_FALSE(c.conn->SetDeadline(c.clock.Now())); }, ErrIOTimeout},
      {"never waiting when the deadline has passed already", false, setDeadline(0ns), {}, ErrIOTimeout, false},
      {"by the stream's failure", true, {},
       [](ClockedConn& c) { c.pipe.Change([&] { c.pipe.aToB->writeFailure = kStreamBroke; }); }, kStreamBroke},
      {"by stale cells dropped under a stuck stream", true, {},
       [](ClockedConn& c) { c.clock.Advance(c.timing.sojournDrop + 1ms); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockedStream blocked;
    if (c.jammed) {
      ASSERT_NO_FATAL_FAILURE(blocked.Jam());
    } else {
      blocked.Unjam();
    }
    CellConn& conn = *blocked.conn;
    ASSERT_NO_FATAL_FAILURE(fillQueue(conn));
    if (c.beforeWrite) {
      ASSERT_NO_FATAL_FAILURE(c.beforeWrite(blocked));
    }
    auto write = std::async(std::launch::async, [&] { return conn.WriteTo(frameOf(1532, kWaiting), kNowhere); });
    if (c.waits) {
      ASSERT_TRUE(blocked.WaitForWriterWaits(1));
      ASSERT_EQ(write.wait_for(0s), std::future_status::timeout);
      ASSERT_NO_FATAL_FAILURE(c.release(blocked));
    }
    ASSERT_EQ(write.wait_for(5s), std::future_status::ready);
    auto written = write.get();
    if (!c.waits) {
      EXPECT_EQ(blocked.writerWaits.load(), 0u);
    }
    if (c.want) {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error(), c.want) << written.error().Message();
    } else {
      ASSERT_TRUE(written) << written.error().Message();
    }
    blocked.Unjam();
    if (c.want == kStreamBroke) {
      // A stream failure sticks for writers, and reading goes on.
      for (auto again : {&CellConn::WriteTo, &CellConn::WriteToPriority}) {
        auto refused = (conn.*again)(frameOf(10, 2), kNowhere);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), kStreamBroke);
      }
      Bytes cell(DefaultCellSize, cellKindTerm);
      cell[0] = cellKindFrameSolo;
      cell[1] = 0;
      cell[2] = 1;
      ASSERT_TRUE(blocked.pipe.b->Write(cell));
      Bytes buffer(16);
      ASSERT_FALSE(conn.SetReadDeadline(std::chrono::steady_clock::now() + 1s));
      auto read = conn.ReadFrom(buffer);
      ASSERT_TRUE(read) << read.error().Message();
      EXPECT_EQ(read->n, 1u);
      continue;
    }
    if (c.jammed) continue;  // stale: what arrives is the drop test's concern
    // A time-out does not stick: once a flush makes room, writes go in, and
    // the stream carries every frame that was queued, in order.
    ASSERT_FALSE(conn.SetWriteDeadline(kNoDeadline));
    blocked.MakeFlushDue();
    ASSERT_TRUE(conn.WriteTo(frameOf(1532, 8888), kNowhere));
    ASSERT_FALSE(conn.Close());
    std::vector<std::uint32_t> want = tagsUpTo(maxQueuedCells);
    if (!c.want) want.push_back(kWaiting);
    want.push_back(8888);
    EXPECT_EQ(soloTags(readAll(*blocked.pipe.b, SIZE_MAX)), want);
  }
}

TEST(CellConn, CloseReleasesAWaitingWriterAndStillFlushesTheQueue) {
  ClockedConn clocked;
  CellConn& conn = *clocked.conn;
  ASSERT_NO_FATAL_FAILURE(fillQueue(conn));
  auto write = std::async(std::launch::async, [&] { return conn.WriteTo(frameOf(1532, 7777), kNowhere); });
  ASSERT_TRUE(clocked.WaitForWriterWaits(1));
  EXPECT_FALSE(conn.Close());
  ASSERT_EQ(write.wait_for(5s), std::future_status::ready);
  auto written = write.get();
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), ErrClosed);
  EXPECT_EQ(soloTags(readAll(*clocked.pipe.b, SIZE_MAX)), tagsUpTo(maxQueuedCells));
}

TEST(CellConn, HeartbeatWaitingOnAFullQueueGoesAheadOfWritersWaitingBeforeIt) {
  ClockedConn clocked;
  CellConn& conn = *clocked.conn;
  ASSERT_NO_FATAL_FAILURE(fillQueue(conn));
  auto data = std::async(std::launch::async, [&] { return conn.WriteTo(frameOf(1532, 7777), kNowhere); });
  ASSERT_TRUE(clocked.WaitForWriterWaits(1));
  auto heartbeat = std::async(std::launch::async, [&] { return conn.WriteToPriority(frameOf(40, 99), kNowhere); });
  ASSERT_TRUE(clocked.WaitForWriterWaits(2));
  clocked.MakeFlushDue();
  ASSERT_EQ(data.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(heartbeat.wait_for(5s), std::future_status::ready);
  ASSERT_TRUE(data.get());
  ASSERT_TRUE(heartbeat.get());
  ASSERT_FALSE(conn.Close());
  std::vector<std::uint32_t> want = tagsUpTo(maxQueuedCells);
  want.push_back(99);
  want.push_back(7777);
  EXPECT_EQ(soloTags(readAll(*clocked.pipe.b, SIZE_MAX)), want);
}

TEST(CellConn, CloseWritesQueuedCellsFirst) {
  for (bool batch : {false, true}) {
    SCOPED_TRACE(batch);
    // The clock stands still: the cells are still queued when Close comes.
    ClockedConn clocked({.BatchWrites = batch});
    CellConn& conn = *clocked.conn;
    for (std::uint32_t i = 0; i < 5; ++i) ASSERT_TRUE(conn.WriteTo(frameOf(1532, i), kNowhere));
    EXPECT_FALSE(conn.Close());
    EXPECT_EQ(clocked.flushes.load(), 1u);
    EXPECT_EQ(conn.WriteTo(frameOf(10, 1), kNowhere).error(), ErrClosed);
    EXPECT_EQ(conn.WriteToPriority(frameOf(10, 1), kNowhere).error(), ErrClosed);
    Bytes stream = readAll(*clocked.pipe.b, 6 * DefaultCellSize);
    EXPECT_EQ(soloTags(stream), (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
    Bytes rest(10);
    auto eof = clocked.pipe.b->Read(rest);
    ASSERT_FALSE(eof);
    EXPECT_EQ(eof.error(), ErrEOF);
  }
}

// A stream whose Close first sends a farewell under the lock its writes hold,
// as TLS sends close_notify and WebSocket a close frame: a close that has to
// wait for a stuck write to finish never ends on its own.
class FarewellStream final : public StreamConn {
 public:
  explicit FarewellStream(std::unique_ptr<StreamConn> inner) : inner_(std::move(inner)) {}

  base::Result<std::size_t> Read(MutableBytes buffer) override { return inner_->Read(buffer); }
  base::Result<std::size_t> Write(ConstBytes data) override {
    std::lock_guard lock(writeMu_);
    return inner_->Write(data);
  }
  base::Error SetReadDeadline(base::SteadyTime deadline) override { return inner_->SetReadDeadline(deadline); }
  base::Error SetWriteDeadline(base::SteadyTime deadline) override { return inner_->SetWriteDeadline(deadline); }
  base::Error Close() override {
    {
      std::lock_guard lock(writeMu_);
      const std::uint8_t farewell[16] = {};
      base::IgnoreError(inner_->Write(farewell), "the farewell is best effort, as on the real streams");
    }
    return inner_->Close();
  }
  base::AddrPort LocalAddr() const override { return inner_->LocalAddr(); }
  base::AddrPort RemoteAddr() const override { return inner_->RemoteAddr(); }

 private:
  std::unique_ptr<StreamConn> inner_;
  std::mutex writeMu_;
};

TEST(CellConn, CloseAgainstAPeerThatDoesNotReadEndsInBoundedTime) {
  struct Case {
    const char* name;
    CellOptions options;
    // The cells wait for the final flush, whose write deadline replaces the
    // one Close sets first: then only the watchdog can end the write. (A long
    // tick keeps them queued; batched, so that no pause between cells
    // stretches with it.)
    bool queuedUntilClose = false;
    bool farewell = false;  // the stream's own Close writes first
  };
  // Shaped: the stuck write holds the shaper's lock, so only acting on the
  // stream underneath can end it.
  for (const Case& c : {Case{"batched, stuck before close", {.BatchWrites = true}},
                        Case{"one by one, stuck before close", {}},
                        Case{"shaped, stuck before close", {.RecordShape = true}},
                        Case{"batched, queued until close", {.BatchWrites = true}, true},
                        Case{"shaped, queued until close, farewell on close",
                             {.BatchWrites = true, .RecordShape = true}, true, true}}) {
    SCOPED_TRACE(c.name);
    ::unsetenv("TAMREL_RECORD_SHAPE");
    testpipe::MemPipe pipe;
    pipe.aToB->capacity = 4096;
    CellTiming timing = fastTiming();
    timing.writeTimeout = 30s;  // only Close can end the stuck write
    if (c.queuedUntilClose) timing.flushTick = 30s;
    std::unique_ptr<StreamConn> stream = std::move(pipe.a);
    if (c.farewell) stream = std::make_unique<FarewellStream>(std::move(stream));
    CellConn conn(std::move(stream), c.options, timing);
    for (std::uint32_t i = 0; i < 40; ++i) ASSERT_TRUE(conn.WriteTo(frameOf(1532, i), kNowhere));
    if (!c.queuedUntilClose) {
      ASSERT_TRUE(pipe.WaitUntil([&] { return pipe.aToB->waitingWriters > 0; }));  // the scheduler is stuck
    }
    auto start = std::chrono::steady_clock::now();
    base::Error err = conn.Close();
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(err);
    EXPECT_GE(took, timing.closeFlushTimeout - 20ms);
    EXPECT_LT(took, 2s);
    EXPECT_EQ(conn.Close(), err);
  }
}

TEST(CellConn, RecordShapeFollowsTheEnvironment) {
  struct Case {
    const char* value;  // nullptr: unset
    bool tcp;           // shaped with RecordShape off (plain TCP)
    bool tls;           // shaped with RecordShape on (TLS)
  };
  const std::vector<Case> cases = {
      {nullptr, false, true}, {"", false, true},    {"OFF", false, false}, {"No", false, false},
      {"0", false, false},    {"false", false, false}, {"1", true, true},   {"YES", true, true},
      {"on", true, true},     {"True", true, true},   {"maybe", false, true}, {" 1", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) {
      ::setenv("TAMREL_RECORD_SHAPE", c.value, 1);
    } else {
      ::unsetenv("TAMREL_RECORD_SHAPE");
    }
    EXPECT_EQ(recordShapeEnabled(false), c.tcp);
    EXPECT_EQ(recordShapeEnabled(true), c.tls);
    testpipe::MemPipe tcp, tls;
    EXPECT_EQ(NewCellConnWithOptions(std::move(tcp.a), {.BatchWrites = true})->RecordShaped(), c.tcp);
    EXPECT_EQ(NewCellConnWithOptions(std::move(tls.a), {.RecordShape = true})->RecordShaped(), c.tls);
  }
  ::unsetenv("TAMREL_RECORD_SHAPE");
}

}  // namespace
}  // namespace tamrel::transport
