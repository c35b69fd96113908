// The batch helpers: every index runs exactly once, also when several
// threads run batches at once, and a batch never outlives its call.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "protocol/parallel.h"

namespace tamrel::protocol {
namespace {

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
