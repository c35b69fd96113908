// The replay window against the cases that matter at its edges and against a
// plain model over random traffic with jumps of every size.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "protocol/replay_window.h"

namespace tamrel::protocol {
namespace {

TEST(ReplayWindow, EdgesOfTheWindow) {
  ReplayWindow w(DefaultWindowSize);
  EXPECT_TRUE(w.Check(5000));  // the first number may be anything
  EXPECT_FALSE(w.Check(5000));
  EXPECT_TRUE(w.Check(905));  // d = 4095
  EXPECT_FALSE(w.Check(905));
  EXPECT_FALSE(w.Check(904));  // d = 4096
  EXPECT_TRUE(w.Check(4999));
  EXPECT_TRUE(w.Check(5001));
  EXPECT_FALSE(w.Check(4999));
}

TEST(ReplayWindow, JumpForgetsWhatFallsOut) {
  ReplayWindow w(DefaultWindowSize);
  for (std::uint64_t s = 0; s < 10; ++s) EXPECT_TRUE(w.Check(s));
  EXPECT_TRUE(w.Check(5000));
  EXPECT_FALSE(w.Check(0));
  EXPECT_FALSE(w.Check(904));
  EXPECT_TRUE(w.Check(905));
  EXPECT_TRUE(w.Check(1000));
  EXPECT_TRUE(w.Check(0 + 5000 + 4096 * 3));  // a jump past the whole window
  EXPECT_FALSE(w.Check(5000));
}

void AgreeWithAPlainModel(std::size_t size) {
  std::mt19937_64 rng(1234);
  ReplayWindow w(size);
  std::set<std::uint64_t> seen;
  std::uint64_t hi = 0;
  bool init = false;
  std::uniform_int_distribution<int> kind(0, 9);
  for (int i = 0; i < 200000; ++i) {
    std::uint64_t seq;
    switch (kind(rng)) {
      case 0:  // a jump forward of any size, word multiples included
        seq = hi + std::uniform_int_distribution<std::uint64_t>(1, 5000)(rng);
        break;
      case 1:
        seq = hi + 64 * std::uniform_int_distribution<std::uint64_t>(1, 70)(rng);
        break;
      case 2:  // a recent repeat or a neighbour of one
        seq = hi - std::min<std::uint64_t>(hi, std::uniform_int_distribution<std::uint64_t>(0, 70)(rng));
        break;
      default:  // anywhere around the window's edge
        seq = hi + 200 - std::min<std::uint64_t>(hi + 200, std::uniform_int_distribution<std::uint64_t>(0, 4400)(rng));
        break;
    }
    bool want;
    if (!init || seq > hi) {
      want = true;
    } else {
      want = hi - seq < size && !seen.count(seq);
    }
    ASSERT_EQ(w.Check(seq), want) << "step " << i << " seq " << seq << " hi " << hi;
    if (want) {
      seen.insert(seq);
      if (!init || seq > hi) hi = seq;
      init = true;
    }
  }
}

TEST(ReplayWindow, AgreesWithAPlainModel) {
  // Smaller windows too: the bitmap still tracks every number the largest
  // would, and only the check of the distance may say no.
  for (const std::size_t size : {DefaultWindowSize, std::size_t{1}, std::size_t{64}, std::size_t{100}}) {
    SCOPED_TRACE(size);
    AgreeWithAPlainModel(size);
  }
}

}  // namespace
}  // namespace tamrel::protocol
