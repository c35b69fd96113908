// The read side of cell connections, fed with hand-made cells: the parse
// error table, frames completed before a bad entry, end of stream, deadlines
// in the middle of a cell, and frames handed over without reading. The bytes
// are in the pipe before every read, so reads that must find nothing more
// run against a deadline that has already passed instead of waiting one out.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "base/bytes.h"
#include "transport/cells/cell_conn.h"
#include "transport/cells/tests/cell_test_stream.h"

namespace tamrel::transport {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Builds one cell entry by entry; the data of an entry repeats one byte.
class CellBuilder {
 public:
  CellBuilder() : cell_(DefaultCellSize, 0xEE) {}
  CellBuilder& Entry(std::uint8_t kind, std::size_t len, std::uint8_t fill = 0x5A) {
    cell_[pos_] = kind;
    if (pos_ + 1 < DefaultCellSize) cell_[pos_ + 1] = static_cast<std::uint8_t>(len >> 8);
    if (pos_ + 2 < DefaultCellSize) cell_[pos_ + 2] = static_cast<std::uint8_t>(len);
    for (std::size_t i = 0; i < len && pos_ + 3 + i < DefaultCellSize; ++i) cell_[pos_ + 3 + i] = fill;
    pos_ += 3 + len;
    return *this;
  }
  CellBuilder& Byte(std::uint8_t b) {
    cell_[pos_++] = b;
    return *this;
  }
  Bytes Done() {
    if (pos_ < DefaultCellSize) cell_[pos_] = cellKindTerm;
    return cell_;
  }

 private:
  Bytes cell_;
  std::size_t pos_ = 0;
};

Bytes concat(const std::vector<Bytes>& cells) {
  Bytes all;
  for (const Bytes& cell : cells) all.insert(all.end(), cell.begin(), cell.end());
  return all;
}

class CellReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { conn_ = std::make_unique<CellConn>(std::move(pipe_.a), CellOptions{}); }
  void TearDown() override { ASSERT_FALSE(conn_->Close()); }

  void Send(const Bytes& bytes) { ASSERT_TRUE(pipe_.b->Write(bytes)); }
  // Reads one frame from what has arrived, without waiting for more.
  base::Result<Bytes> ReadOne(std::size_t bufferSize = maxFrameSize) {
    if (base::Error err = conn_->SetReadDeadline(std::chrono::steady_clock::now())) return base::Fail(err);
    Bytes buffer(bufferSize);
    auto read = conn_->ReadFrom(buffer);
    if (!read) return base::Fail(read.error());
    buffer.resize(read->n);
    return buffer;
  }

  testpipe::MemPipe pipe_;
  std::unique_ptr<CellConn> conn_;
};

struct ParseCase {
  const char* name;
  std::vector<Bytes> cells;
  std::vector<std::size_t> frames;  // lengths delivered before the failure
  base::Error err;                  // none: the cells are fine
};

std::vector<Bytes> oversizedReassembly() {
  std::vector<Bytes> cells{CellBuilder().Entry(cellKindFrameSolo, 10).Done(),
                           CellBuilder().Entry(cellKindFragFirst, 1532).Done()};
  for (int i = 0; i < 85; ++i) cells.push_back(CellBuilder().Entry(cellKindFragMid, 1532).Done());
  return cells;
}

TEST_F(CellReaderTest, ParseTable) {
  const std::vector<ParseCase> cases = {
      {"entries reach the last byte without a mark", {CellBuilder().Entry(4, 1533).Done()}, {1533}, {}},
      {"dummy entries are skipped", {CellBuilder().Entry(0, 20).Entry(4, 5).Entry(0, 0).Done()}, {5}, {}},
      {"middle piece without a first", {CellBuilder().Entry(4, 10).Entry(2, 5).Done()}, {10}, ErrCellBadSeq},
      {"last piece without a first", {CellBuilder().Entry(4, 10).Entry(3, 5).Done()}, {10}, ErrCellBadSeq},
      {"first piece while one is open",
       {CellBuilder().Entry(1, 100).Done(), CellBuilder().Entry(4, 10).Entry(1, 5).Done()},
       {10},
       ErrCellBadSeq},
      {"unknown kind", {CellBuilder().Entry(4, 10).Byte(5).Done()}, {10}, ErrCellBadKind},
      {"empty first piece", {CellBuilder().Entry(4, 10).Entry(1, 0).Done()}, {10}, ErrCellZeroFrag},
      {"empty middle piece", {CellBuilder().Entry(1, 10).Entry(2, 0).Done()}, {}, ErrCellZeroFrag},
      {"header past the end", {CellBuilder().Entry(4, 1531).Byte(4).Byte(0).Done()}, {1531}, ErrCellEntryOverrun},
      {"data past the end", {CellBuilder().Entry(4, 10).Entry(4, 2000).Done()}, {10}, ErrCellEntryOverrun},
      {"reassembly beyond the largest frame", oversizedReassembly(), {10}, ErrCellReasmTooBig},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    testpipe::MemPipe pipe;
    CellConn conn(std::move(pipe.a), CellOptions{});
    ASSERT_TRUE(pipe.b->Write(concat(c.cells)));
    Bytes buffer(maxFrameSize);
    for (std::size_t want : c.frames) {
      auto read = conn.ReadFrom(buffer);
      ASSERT_TRUE(read) << read.error().Message();
      EXPECT_EQ(read->n, want);
    }
    ASSERT_FALSE(conn.SetReadDeadline(std::chrono::steady_clock::now()));
    auto after = conn.ReadFrom(buffer);
    ASSERT_FALSE(after);
    if (!c.err) {
      EXPECT_TRUE(IsTimeout(after.error())) << after.error().Message();
      continue;
    }
    EXPECT_EQ(after.error(), c.err) << after.error().Message();
    auto again = conn.ReadFrom(buffer);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), c.err);
  }
}

TEST_F(CellReaderTest, EndOfStreamInsideACellIsUnexpectedAndSticks) {
  Bytes cell = CellBuilder().Entry(4, 100).Done();
  Send(Bytes(cell.begin(), cell.begin() + 700));
  ASSERT_FALSE(pipe_.b->Close());
  for (int i = 0; i < 2; ++i) {
    auto read = ReadOne();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), ErrUnexpectedEOF);
  }
}

TEST_F(CellReaderTest, EndOfStreamOnACellBoundaryIsPlainEOF) {
  Send(CellBuilder().Entry(4, 100).Done());
  ASSERT_FALSE(pipe_.b->Close());
  auto frame = ReadOne();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->size(), 100u);
  auto read = ReadOne();
  ASSERT_FALSE(read);
  EXPECT_TRUE(base::Is(read.error(), ErrEOF));
}

TEST_F(CellReaderTest, DeadlineInTheMiddleOfACellKeepsWhatWasRead) {
  Bytes cell = CellBuilder().Entry(4, 100, 0x33).Done();
  Send(Bytes(cell.begin(), cell.begin() + 700));
  auto timedOut = ReadOne();
  ASSERT_FALSE(timedOut);
  EXPECT_TRUE(IsTimeout(timedOut.error()));
  Send(Bytes(cell.begin() + 700, cell.end()));
  auto frame = ReadOne();
  ASSERT_TRUE(frame) << frame.error().Message();
  EXPECT_EQ(*frame, Bytes(100, 0x33));
}

TEST_F(CellReaderTest, FrameLongerThanTheBufferStaysQueued) {
  Send(CellBuilder().Entry(4, 100).Entry(4, 20).Done());
  auto small = ReadOne(50);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error(), ErrFrameReadBuf);
  auto frame = ReadOne(100);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->size(), 100u);
  EXPECT_EQ(ReadOne()->size(), 20u);
}

TEST_F(CellReaderTest, DrainHandsOverCompleteFramesWithoutReading) {
  // Three whole cells and half of a fourth arrive in one piece.
  Bytes bytes = concat({CellBuilder().Entry(4, 10, 1).Entry(4, 11, 2).Done(),
                        CellBuilder().Entry(4, 12, 3).Entry(1, 600, 4).Done(),
                        CellBuilder().Entry(3, 13, 4).Entry(4, 14, 5).Done()});
  Bytes fourth = CellBuilder().Entry(4, 15, 6).Done();
  bytes.insert(bytes.end(), fourth.begin(), fourth.begin() + 700);
  Send(bytes);

  auto first = ReadOne();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 10u);
  auto drained = conn_->DrainFrames(31);
  std::vector<std::size_t> sizes;
  for (const auto& f : drained) sizes.push_back(f.size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{11, 12, 613, 14}));
  EXPECT_EQ(drained[2][0], 4);
  conn_->RecycleFrames(drained);
  EXPECT_TRUE(drained.empty());

  // Half a cell is not enough: nothing, and no wait.
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(conn_->DrainFrames(31).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 50ms);
  EXPECT_TRUE(conn_->DrainFrames(0).empty());

  Send(Bytes(fourth.begin() + 700, fourth.end()));
  EXPECT_EQ(ReadOne()->size(), 15u);
}

TEST_F(CellReaderTest, DrainStopsAtABadEntryAndReadReportsIt) {
  Send(concat({CellBuilder().Entry(4, 10).Entry(4, 11).Done(), CellBuilder().Entry(4, 12).Byte(9).Done()}));
  ASSERT_EQ(ReadOne()->size(), 10u);
  auto drained = conn_->DrainFrames(31);
  ASSERT_EQ(drained.size(), 2u);
  EXPECT_EQ(drained[1].size(), 12u);
  conn_->RecycleFrames(drained);
  EXPECT_TRUE(conn_->DrainFrames(31).empty());
  auto read = ReadOne();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), ErrCellBadKind);
}

}  // namespace
}  // namespace tamrel::transport
