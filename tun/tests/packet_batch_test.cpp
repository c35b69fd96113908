#include "tun/packet_batch.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tamrel::tun {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Contents(std::span<const std::uint8_t> packet) { return Bytes(packet.begin(), packet.end()); }

std::vector<Bytes> Contents(const PacketBatch& batch) {
  std::vector<Bytes> out;
  for (std::size_t i = 0; i < batch.Size(); ++i) out.push_back(Contents(batch[i]));
  return out;
}

TEST(PacketBatch, KeepsPacketsWhole) {
  for (std::size_t headroom : {0u, 36u}) {
    SCOPED_TRACE(headroom);
    PacketBatch batch(headroom);
    const std::vector<Bytes> packets = {Bytes(1400, 1), Bytes{}, Bytes(20, 2), Bytes(65535, 3)};
    for (const Bytes& p : packets) batch.Append(p);
    EXPECT_EQ(Contents(batch), packets);

    // A device reads into the room it reserves and keeps only what it read.
    std::span<std::uint8_t> room = batch.Reserve(65535);
    ASSERT_EQ(room.size(), 65535u);
    std::fill(room.begin(), room.begin() + 3, 7);
    batch.Commit(3);
    batch.Append(Bytes{9});
    ASSERT_EQ(batch.Size(), 6u);
    EXPECT_EQ(Contents(batch[4]), (Bytes{7, 7, 7}));
    EXPECT_EQ(Contents(batch[5]), (Bytes{9}));
    EXPECT_EQ(Contents(batch[3]), packets[3]) << "growing the arena keeps what it held";
  }
}

// A layer may later write a header in front of a packet where it lies: the
// headroom is its own and never overlaps the packet before.
TEST(PacketBatch, HeadroomLiesInFrontOfEachPacket) {
  PacketBatch batch(8);
  batch.Append(Bytes(5, 1));
  batch.Append(Bytes(3, 2));
  for (std::size_t i = 0; i < batch.Size(); ++i) {
    std::span<std::uint8_t> framed = batch.WithHeadroom(i);
    EXPECT_EQ(framed.size(), 8 + batch[i].size());
    EXPECT_EQ(framed.data() + 8, batch[i].data());
    std::fill(framed.begin(), framed.begin() + 8, 0xFF);
  }
  EXPECT_EQ(Contents(batch), (std::vector<Bytes>{Bytes(5, 1), Bytes(3, 2)}));
}

TEST(PacketBatch, KeepIfKeepsOrderAndChangesInPlace) {
  PacketBatch batch;
  for (std::uint8_t i = 0; i < 6; ++i) batch.Append(Bytes(i + 1u, i));
  const std::uint8_t* third = batch[2].data();
  batch.KeepIf([](std::span<std::uint8_t> p) {
    if (p.size() % 2 == 0) return false;
    p[0] = static_cast<std::uint8_t>(p[0] + 100);
    return true;
  });
  EXPECT_EQ(Contents(batch), (std::vector<Bytes>{Bytes{100}, Bytes{102, 2, 2}, Bytes{104, 4, 4, 4, 4}}));
  EXPECT_EQ(batch[1].data(), third) << "kept packets stay where they were read";

  batch.KeepIf([](std::span<std::uint8_t>) { return false; });
  EXPECT_TRUE(batch.Empty());
}

// The point of the batch: refilling it in steady state never allocates, so
// its memory stays where it is from one read to the next.
TEST(PacketBatch, ClearKeepsTheMemoryForTheNextBatch) {
  PacketBatch batch(16);
  for (int i = 0; i < 16; ++i) batch.Append(Bytes(1400, 1));
  const std::size_t capacity = batch.Capacity();
  EXPECT_GE(capacity, 16u * (16 + 1400));
  const std::uint8_t* first = batch[0].data();
  for (int round = 0; round < 3; ++round) {
    batch.Clear();
    EXPECT_TRUE(batch.Empty());
    EXPECT_EQ(batch.Capacity(), capacity);
    for (int i = 0; i < 16; ++i) batch.Append(Bytes(1000 + 20 * i, 2));
    ASSERT_EQ(batch.Size(), 16u);
    EXPECT_EQ(batch.Capacity(), capacity);
    EXPECT_EQ(batch[0].data(), first);
    EXPECT_EQ(Contents(batch[15]), Bytes(1300, 2));
  }
}

}  // namespace
}  // namespace tamrel::tun
