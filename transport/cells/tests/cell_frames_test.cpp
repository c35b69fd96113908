// The frame pools: which class a length lands in, and what comes back.
#include <gtest/gtest.h>

#include "transport/cells/cell_frames.h"

namespace tamrel::transport {
namespace {

TEST(FramePool, LengthsLandInTheSmallestClassThatHoldsThem) {
  const std::vector<std::pair<std::size_t, std::size_t>> cases = {
      {0, 2048},       {1, 2048},       {2048, 2048},     {2049, 8192},
      {8192, 8192},    {8193, 32768},   {32769, 131072},  {131072, 131072},
      {131073, 131073},  // beyond the classes: exactly its length, never pooled
  };
  for (auto [n, capacity] : cases) {
    SCOPED_TRACE(n);
    FrameBuffer buffer = frameGet(n);
    EXPECT_EQ(buffer.size(), n);
    EXPECT_EQ(buffer.capacity(), capacity);
    framePut(std::move(buffer));
    FrameBuffer again = frameGet(n);
    EXPECT_EQ(again.size(), n);
    EXPECT_EQ(again.capacity(), capacity);
    framePut(std::move(again));
  }
}

TEST(FramePool, ReturnedBufferIsReused) {
  FrameBuffer first = frameGet(5000);
  const std::uint8_t* storage = first.data();
  framePut(std::move(first));
  FrameBuffer second = frameGet(100 + 5000);
  EXPECT_EQ(second.data(), storage);
  // A buffer of a foreign capacity is not taken in.
  FrameBuffer foreign(3000);
  framePut(std::move(foreign));
  EXPECT_EQ(frameGet(3000).capacity(), 8192u);
  framePut(std::move(second));
}

}  // namespace
}  // namespace tamrel::transport
