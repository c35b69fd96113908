// Cell layout as the writer makes it: entry headers, the end mark, the fill,
// and where frames are split between cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "base/bytes.h"
#include "transport/cells/cell_frames.h"
#include "transport/cells/cell_packer.h"

namespace tamrel::transport {
namespace {

struct Entry {
  std::uint8_t kind;
  std::size_t len;
  std::size_t off;  // of the data
};

struct Layout {
  std::vector<Entry> entries;
  std::size_t mark = DefaultCellSize;  // offset of the end mark; DefaultCellSize for none
};

Layout layoutOf(const std::uint8_t* cell) {
  Layout layout;
  std::size_t off = 0;
  while (off < DefaultCellSize) {
    if (cell[off] == cellKindTerm) {
      layout.mark = off;
      break;
    }
    std::size_t len = base::Uint16(cell + off + 1);
    layout.entries.push_back({cell[off], len, off + cellEntryHeaderLen});
    off += cellEntryHeaderLen + len;
  }
  return layout;
}

std::vector<std::uint8_t> frameOf(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> frame(n);
  std::iota(frame.begin(), frame.end(), seed);
  return frame;
}

base::SteadyTime t0() { return std::chrono::steady_clock::now(); }

TEST(CellPacker, HundredByteFrameMakesOneCellOfKnownBytes) {
  CellPool pool;
  CellPacker packer(pool);
  auto frame = frameOf(100, 7);
  packer.Pack(frame, t0());
  auto cells = packer.TakeAll(t0());
  ASSERT_EQ(cells.size(), 1u);
  const std::uint8_t* cell = cells[0].get();
  EXPECT_EQ(cell[0], 4);
  EXPECT_EQ(cell[1], 0x00);
  EXPECT_EQ(cell[2], 0x64);
  EXPECT_TRUE(std::equal(frame.begin(), frame.end(), cell + 3));
  EXPECT_EQ(cell[103], 0xFF);
  // The fill is random: 1432 bytes that are all zero (the fallback) or all
  // equal would mean the random source was not used.
  std::size_t distinct = std::count_if(cell + 105, cell + DefaultCellSize, [&](std::uint8_t b) { return b != cell[104]; });
  EXPECT_GT(distinct, 1000u);
}

// Frame sizes written in a row to an idle packer, and the cells they make.
struct SplitCase {
  const char* name;
  std::vector<std::size_t> frames;
  std::vector<std::vector<std::pair<std::uint8_t, std::size_t>>> cells;  // (kind, length) per entry
  std::vector<std::size_t> marks;
};

TEST(CellPacker, FramesFillAndSplitCellsAtTheBoundaries) {
  const std::vector<SplitCase> cases = {
      {"1532 fills a cell up to the mark", {1532}, {{{4, 1532}}}, {1535}},
      {"1533 is split 1532 + 1", {1533}, {{{1, 1532}}, {{3, 1}}}, {1535, 4}},
      {"empty frame", {0}, {{{4, 0}}}, {3}},
      {"two 700s share, the third starts a cell", {700, 700, 700}, {{{4, 700}, {4, 700}}, {{4, 700}}}, {1406, 703}},
      {"a long frame starts in the open cell", {100, 3000}, {{{4, 100}, {1, 1429}}, {{2, 1532}}, {{3, 39}}}, {1535, 1535, 42}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    CellPool pool;
    CellPacker packer(pool);
    std::uint8_t seed = 0;
    std::vector<std::vector<std::uint8_t>> frames;
    for (std::size_t n : c.frames) {
      frames.push_back(frameOf(n, seed++));
      packer.Pack(frames.back(), t0());
    }
    auto cells = packer.TakeAll(t0());
    // Whatever the case, the frames come back whole and in order from the
    // entries, and every cell ends with its mark.
    std::vector<std::vector<std::uint8_t>> rebuilt;
    std::vector<std::uint8_t> open;
    for (const CellBuffer& cell : cells) {
      Layout layout = layoutOf(cell.get());
      EXPECT_LT(layout.mark, DefaultCellSize);
      for (const Entry& e : layout.entries) {
        open.insert(open.end(), cell.get() + e.off, cell.get() + e.off + e.len);
        if (e.kind == cellKindFrameSolo || e.kind == cellKindFragLast) rebuilt.push_back(std::exchange(open, {}));
      }
    }
    EXPECT_EQ(rebuilt, frames);
    ASSERT_EQ(cells.size(), c.cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
      Layout layout = layoutOf(cells[i].get());
      ASSERT_EQ(layout.entries.size(), c.cells[i].size()) << "cell " << i;
      for (std::size_t j = 0; j < layout.entries.size(); ++j) {
        EXPECT_EQ(layout.entries[j].kind, c.cells[i][j].first) << "cell " << i << " entry " << j;
        EXPECT_EQ(layout.entries[j].len, c.cells[i][j].second) << "cell " << i << " entry " << j;
      }
      EXPECT_EQ(layout.mark, c.marks[i]) << "cell " << i;
    }
  }
}

TEST(CellPacker, LargestFrameSpansEightySixCellsAndComesBackWhole) {
  CellPool pool;
  CellPacker packer(pool);
  auto frame = frameOf(maxFrameSize, 9);
  packer.Pack(frame, t0());
  auto cells = packer.TakeAll(t0());
  ASSERT_EQ(cells.size(), 86u);
  std::vector<std::uint8_t> rebuilt;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    Layout layout = layoutOf(cells[i].get());
    ASSERT_EQ(layout.entries.size(), 1u);
    std::uint8_t want = i == 0 ? cellKindFragFirst : i + 1 == cells.size() ? cellKindFragLast : cellKindFragMid;
    EXPECT_EQ(layout.entries[0].kind, want) << "cell " << i;
    rebuilt.insert(rebuilt.end(), cells[i].get() + layout.entries[0].off,
                   cells[i].get() + layout.entries[0].off + layout.entries[0].len);
  }
  EXPECT_EQ(rebuilt, frame);
}

TEST(CellPacker, PriorityFrameGoesAheadInACellOfItsOwn) {
  for (std::size_t beat : {std::size_t{40}, cellSoloMax}) {
    SCOPED_TRACE(beat);
    CellPool pool;
    CellPacker packer(pool);
    for (int i = 0; i < 10; ++i) packer.Pack(frameOf(1532, 1), t0());
    packer.Pack(frameOf(200, 2), t0());  // stays open until the priority frame closes it
    packer.PackPriority(frameOf(beat, 3), t0());
    auto cells = packer.TakeAll(t0());
    ASSERT_EQ(cells.size(), 12u);
    Layout head = layoutOf(cells[0].get());
    ASSERT_EQ(head.entries.size(), 1u);
    EXPECT_EQ(head.entries[0].len, beat);
    EXPECT_EQ(cells[0][head.entries[0].off], 3);
    Layout tail = layoutOf(cells[11].get());
    ASSERT_EQ(tail.entries.size(), 1u);
    EXPECT_EQ(tail.entries[0].len, 200u);
  }
}

TEST(CellPacker, StaleDropStopsAtACellWithAFragment) {
  CellPool pool;
  CellPacker packer(pool);
  base::SteadyTime old = t0() - std::chrono::seconds(1);
  packer.Pack(frameOf(1532, 1), old);  // whole: may go
  packer.Pack(frameOf(1532, 2), old);  // whole: may go
  packer.Pack(frameOf(2000, 3), old);  // two fragment cells: stay, and so does what follows
  packer.Pack(frameOf(1532, 4), old);
  ASSERT_EQ(packer.Queued(), 5u);
  packer.DropStale(t0() - std::chrono::milliseconds(200));
  EXPECT_EQ(packer.Queued(), 3u);
  packer.DropStale(t0() - std::chrono::milliseconds(200));
  EXPECT_EQ(packer.Queued(), 3u);

  CellPacker fresh(pool);
  fresh.Pack(frameOf(1532, 1), t0());
  fresh.DropStale(t0() - std::chrono::milliseconds(200));
  EXPECT_EQ(fresh.Queued(), 1u);
}

}  // namespace
}  // namespace tamrel::transport
