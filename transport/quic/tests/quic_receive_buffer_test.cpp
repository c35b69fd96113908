#include "transport/quic/quic_receive_buffer.h"

#include <gtest/gtest.h>

namespace tamrel::transport {
namespace {

TEST(QuicReceiveBuffer, AReaderAlwaysBehindGetsEveryByteInOrderWithinBoundedMemory) {
  // Each round brings 500 bytes more than are read, so the buffer is never
  // empty: 30 MB pass through while the backlog grows to 5 MB.
  constexpr std::size_t kRounds = 10000;
  constexpr std::size_t kArrives = 3000;
  constexpr std::size_t kRead = 500;
  constexpr std::size_t kReadsPerRound = 5;
  QuicReceiveBuffer buffer;
  std::uint32_t next_in = 0;
  std::uint32_t next_out = 0;
  std::vector<std::uint8_t> in(kArrives);
  std::vector<std::uint8_t> out(kRead);
  std::size_t most_read_kept = 0;
  for (std::size_t round = 0; round < kRounds; ++round) {
    for (auto& b : in) b = static_cast<std::uint8_t>(next_in++ % 251);
    buffer.Append(in);
    for (std::size_t i = 0; i < kReadsPerRound; ++i) {
      ASSERT_EQ(buffer.Read(out), out.size());
      for (auto b : out) ASSERT_EQ(b, next_out++ % 251);
    }
    most_read_kept = std::max(most_read_kept, buffer.Held() - buffer.Size());
  }
  const std::size_t backlog = kRounds * (kArrives - kReadsPerRound * kRead);
  ASSERT_EQ(buffer.Size(), backlog);
  // Bytes already read are kept only while they are fewer than the unread
  // ones (or too few to bother), never the whole history.
  EXPECT_LE(most_read_kept, std::max(QuicReceiveBuffer::kCompactAt, backlog) + kRead);

  std::vector<std::uint8_t> rest(backlog);
  EXPECT_EQ(buffer.Read(rest), rest.size());
  for (auto b : rest) ASSERT_EQ(b, next_out++ % 251);
  EXPECT_EQ(buffer.Held(), 0u);
}

}  // namespace
}  // namespace tamrel::transport
