/*
 * Checks the in-memory devices from both sides: through the device interfaces, as a layer above
 * would use them, and through the queues, as the system would. The cases cover the choice of
 * capabilities, order and batch limits across a pair, injected failures, and Close against blocked
 * calls. An empty base::Error tests false, so EXPECT_FALSE on a ReadBatch or Close means that it
 * succeeded.
 */
#include "tun/testsupport/memory_device.h"

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "tun/errors.h"

namespace tamrel::tun {
namespace {

using namespace std::chrono_literals;

TEST(MemoryDevice, OffersOnlyTheCapabilitiesAskedFor) {
  struct Case {
    bool batch, ticker;
  } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const Case& c : cases) {
    auto dev = NewMemoryDevice({.name = "t0", .batchReader = c.batch, .stallTicker = c.ticker});
    // The casts start from the plain Device pointer, as a layer that knows nothing of MemoryDevice
    // would have to do.
    Device* base = dev.get();
    EXPECT_EQ(dynamic_cast<BatchReader*>(base) != nullptr, c.batch);
    EXPECT_EQ(dynamic_cast<StallTicker*>(base) != nullptr, c.ticker);
    EXPECT_EQ(base->Name(), "t0");
  }
  auto ticking = NewMemoryDevice({.stallTicker = true});
  EXPECT_EQ(dynamic_cast<StallTicker&>(*ticking).LastTick(), 0);
  ticking->SetLastTick(1234);
  EXPECT_EQ(dynamic_cast<StallTicker&>(*ticking).LastTick(), 1234);
}

TEST(MemoryDevice, PairCarriesPacketsCrosswiseInOrder) {
  auto [a, b] = NewMemoryDevicePair({}, {.batchReader = true});
  // Packet i holds i + 1 bytes of value i, so length and content both tell its place. Of the 20,
  // the first batch takes 0 to 15 and the second 16 to 19, whose last is 20 bytes of 19.
  for (std::uint8_t i = 0; i < 20; ++i) ASSERT_EQ(a->Write(Packet(i + 1, i)).value(), i + 1u);
  auto& reader = dynamic_cast<BatchReader&>(*b);
  PacketBatch batch;
  ASSERT_FALSE(reader.ReadBatch(batch, 16));
  ASSERT_EQ(batch.Size(), 16u);
  EXPECT_EQ(Packet(batch[0].begin(), batch[0].end()), Packet(1, 0));
  EXPECT_EQ(Packet(batch[15].begin(), batch[15].end()), Packet(16, 15));
  ASSERT_FALSE(reader.ReadBatch(batch, 16));
  ASSERT_EQ(batch.Size(), 4u) << "a new batch replaces the last one";
  EXPECT_EQ(Packet(batch[3].begin(), batch[3].end()), Packet(20, 19));

  const base::Error broken = base::NewError("read broken");
  // A packet has to be queued before each ReadBatch here, or the call would wait for one, injected
  // failure or not.
  ASSERT_TRUE(a->Write(Packet{1}));
  b->FailNextBatch(broken);
  EXPECT_EQ(reader.ReadBatch(batch, 16), broken);
  EXPECT_EQ(batch.Size(), 1u) << "the failure comes with what was read";
  ASSERT_TRUE(a->Write(Packet{2}));
  EXPECT_FALSE(reader.ReadBatch(batch, 16)) << "only the next batch fails";

  ASSERT_TRUE(b->Write(Packet{9, 9}));
  std::uint8_t buf[64];
  EXPECT_EQ(a->Read(buf).value(), 2u);
}

TEST(MemoryDevice, TestSideFeedsReadsAndSeesWrites) {
  auto dev = NewMemoryDevice();
  ASSERT_TRUE(dev->Inbound().Push(Packet{1, 2, 3}));
  std::uint8_t small[2], buf[16];
  auto too_small = dev->Read(small);
  EXPECT_FALSE(too_small) << "a packet is never cut short";
  // The failed read used up the three-byte packet, so the next read returns the 2 bytes of this
  // one.
  ASSERT_TRUE(dev->Inbound().Push(Packet{4, 5}));
  EXPECT_EQ(dev->Read(buf).value(), 2u);

  ASSERT_TRUE(dev->Write(Packet{6}));
  EXPECT_EQ(dev->Outbound().PopFor(1s), Packet{6});
  EXPECT_FALSE(dev->Outbound().PopFor(10ms));

  base::Error failure = base::NewError("write refused");
  dev->SetWriteFailure(failure);
  EXPECT_EQ(dev->Write(Packet{7}).error(), failure);
  dev->SetWriteFailure({});
  EXPECT_TRUE(dev->Write(Packet{7}));
}

// The pump relies on Close from a third thread ending a blocked read, and a
// write stuck on a full queue must not outlive the device either.
TEST(MemoryDevice, CloseWakesBlockedCallsWithTheClosedFileError) {
  // Both reads wait on the empty inbound queue, while the writer loops until the outbound queue is
  // full and then waits for room that never comes.
  auto dev = NewMemoryDevice({.batchReader = true});
  auto read = std::async(std::launch::async, [&] {
    std::uint8_t buf[16];
    auto r = dev->Read(buf);
    return r ? base::Error() : r.error();
  });
  auto batch = std::async(std::launch::async, [&] {
    PacketBatch packets;
    return dynamic_cast<BatchReader&>(*dev).ReadBatch(packets, 16);
  });
  auto write = std::async(std::launch::async, [&] {
    for (;;) {
      auto r = dev->Write(Packet{1});
      if (!r) return r.error();
    }
  });
  // The pause also gives the writer time to fill its queue before Close, which the count of
  // kMemoryQueueCapacity below depends on.
  EXPECT_EQ(read.wait_for(50ms), std::future_status::timeout);
  EXPECT_FALSE(dev->Close());
  for (auto* f : {&read, &batch, &write}) {
    // The bounded wait turns a call that Close failed to wake into a test failure before get()
    // could block on it.
    ASSERT_EQ(f->wait_for(2s), std::future_status::ready);
    base::Error err = f->get();
    EXPECT_EQ(err, ErrFileClosed);
    EXPECT_EQ(err.Message(), "file already closed");
  }
  EXPECT_EQ(dev->Outbound().Size(), kMemoryQueueCapacity);
  std::uint8_t buf[4];
  EXPECT_EQ(dev->Read(buf).error(), ErrFileClosed);
  EXPECT_EQ(dev->Write(Packet{1}).error(), ErrFileClosed);
  EXPECT_FALSE(dev->Close()) << "closing twice is harmless";
}

}  // namespace
}  // namespace tamrel::tun
