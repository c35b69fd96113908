// The packet session over the stand-in library's memory backend.
#include "wintun/session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/win_error.h"
#include "tun/errors.h"
#include "wintun/adapter.h"
#include "wintun/tests/standin_environment.h"

namespace tamrel::wintun {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Packet = std::vector<std::uint8_t>;

constexpr std::uint32_t kSmallRing = 0x20000;  // the smallest ring the library takes
// The largest packet these tests send, 65535 bytes.
constexpr std::size_t kLargestPacket = 0xFFFF;

// The bytes count up from the seed and wrap at 256, so packets with different seeds differ from
// the first byte on.
Packet pattern(std::size_t size, std::uint8_t seed) {
  Packet packet(size);
  for (std::size_t i = 0; i < size; ++i) packet[i] = static_cast<std::uint8_t>(seed + i);
  return packet;
}

// Holds one adapter and one session started on it. The session ends before the adapter is
// released, both in TearDown and by member order, as members are destroyed in reverse.
class SessionTest : public MemoryBackendTest {
 protected:
  void start(std::uint32_t capacity = 0) {
    auto adapter = OpenAdapter("Tamrel-TUN");
    ASSERT_TRUE(adapter) << adapter.error().Message();
    // The adapter moves to its final place before the session is started from it.
    adapter_.emplace(*std::move(adapter));
    auto session = adapter_->StartSession(capacity);
    ASSERT_TRUE(session) << session.error().Message();
    session_ = *std::move(session);
  }
  void TearDown() override {
    // Session first, then adapter, and both before the base class tears down.
    session_.reset();
    adapter_.reset();
    MemoryBackendTest::TearDown();
  }
  std::uint64_t luid() const { return adapter_->LUID(); }

  std::optional<Adapter> adapter_;
  std::unique_ptr<Session> session_;
};

// A read takes one whole packet off the ring even when the buffer holds only part of it: 100 of
// the 1500 bytes are returned, without an error.
TEST_F(SessionTest, ReadGivesOnePacketAndCutsOneTooLongForTheBuffer) {
  start();
  ASSERT_TRUE(StandIn().DeliverToSession(luid(), pattern(1500, 1)));
  ASSERT_TRUE(StandIn().DeliverToSession(luid(), pattern(60, 7)));

  std::uint8_t small[100];
  auto n = session_->Read(small);
  ASSERT_TRUE(n) << n.error().Message();
  ASSERT_EQ(*n, 100u);
  const Packet first = pattern(1500, 1);
  EXPECT_EQ(Packet(small, small + 100), Packet(first.begin(), first.begin() + 100));

  // The rest of the long packet is gone; the next read is the next packet.
  Packet buffer(2048);
  n = session_->Read(buffer);
  ASSERT_TRUE(n);
  EXPECT_EQ(Packet(buffer.begin(), buffer.begin() + *n), pattern(60, 7));
}

TEST_F(SessionTest, ReadWaitsForThePacketToArrive) {
  start();
  auto reader = std::async(std::launch::async, [&] {
    Packet buffer(2048);
    auto n = session_->Read(buffer);
    return n ? Packet(buffer.begin(), buffer.begin() + *n) : Packet();
  });
  // A timeout shows that Read blocks on an empty ring instead of returning zero or an error.
  EXPECT_EQ(reader.wait_for(20ms), std::future_status::timeout);
  ASSERT_TRUE(StandIn().DeliverToSession(luid(), pattern(80, 3)));
  EXPECT_EQ(reader.get(), pattern(80, 3));
}

TEST_F(SessionTest, WriteHandsOnePacketToTheHost) {
  start();
  auto n = session_->Write(pattern(1400, 9));
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1400u);
  // An empty write succeeds with 0 and sends nothing, so the host finds just the 1400-byte packet
  // below.
  auto empty = session_->Write({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, 0u);
  EXPECT_EQ(StandIn().TakeSent(luid()), std::vector<Packet>{pattern(1400, 9)});
}

TEST_F(SessionTest, CloseWakesAWaitingReaderAndEndsTheSession) {
  start();
  std::promise<Clock::time_point> woke;
  std::jthread reader([&] {
    Packet buffer(2048);
    auto n = session_->Read(buffer);
    EXPECT_FALSE(n);
    if (!n) {
      EXPECT_EQ(n.error(), tun::ErrFileClosed);
    }
    // The reader takes the time itself, so the delay measured below does not include the end of
    // its thread.
    woke.set_value(Clock::now());
  });
  // Gives the reader time to be waiting inside Read before Close is called.
  std::this_thread::sleep_for(20ms);
  const auto closed_at = Clock::now();
  EXPECT_FALSE(session_->Close());
  // Close has to wake the reader promptly; a wait that only noticed the closing at some later
  // timeout would miss this bound.
  EXPECT_LT(woke.get_future().get() - closed_at, 10ms);
  reader.join();

  Packet buffer(64);
  auto read = session_->Read(buffer);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), tun::ErrFileClosed);
  auto write = session_->Write(pattern(64, 0));
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error(), tun::ErrFileClosed);
  // Closing again is no error, as with the adapter.
  EXPECT_FALSE(session_->Close());
  // The library's session is over: the adapter takes a new one.
  EXPECT_TRUE(adapter_->StartSession(0));
}

TEST_F(SessionTest, FullSendRingIsRiddenOutUntilTheHostTakesPackets) {
  // The ring is 131072 bytes and two of the largest packets hold 131070 bytes of payload, so a
  // third cannot fit beside them.
  start(kSmallRing);
  ASSERT_TRUE(session_->Write(pattern(kLargestPacket, 1)));
  ASSERT_TRUE(session_->Write(pattern(kLargestPacket, 2)));
  auto writer = std::async(std::launch::async, [&] { return session_->Write(pattern(kLargestPacket, 3)); });
  EXPECT_EQ(writer.wait_for(30ms), std::future_status::timeout) << "the ring has no room for a third";

  // Taking the packets makes room. A count of 2 also shows that the waiting write had put nothing
  // in the ring.
  EXPECT_EQ(StandIn().TakeSent(luid()).size(), 2u);
  // Waiting for the writer first makes sure the third packet is there to be taken.
  auto n = writer.get();
  ASSERT_TRUE(n) << n.error().Message();
  EXPECT_EQ(*n, kLargestPacket);
  EXPECT_EQ(StandIn().TakeSent(luid()), std::vector<Packet>{pattern(kLargestPacket, 3)});
}

// The ring stays full to the end, so only Close can release the writer, which must then report the
// session closed and not a sent packet.
TEST_F(SessionTest, CloseEndsAWriteWaitingForRoom) {
  start(kSmallRing);
  ASSERT_TRUE(session_->Write(pattern(kLargestPacket, 1)));
  ASSERT_TRUE(session_->Write(pattern(kLargestPacket, 2)));
  auto writer = std::async(std::launch::async, [&] { return session_->Write(pattern(kLargestPacket, 3)); });
  EXPECT_EQ(writer.wait_for(10ms), std::future_status::timeout);
  EXPECT_FALSE(session_->Close());
  auto n = writer.get();
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(), tun::ErrFileClosed);
}

// Losing the adapter is told apart from closing: a waiting read and a later write both carry the
// Windows code 38 instead of ErrFileClosed. Close still succeeds afterwards.
TEST_F(SessionTest, RemovedAdapterFailsReadsAndWritesWithTheLibrarysError) {
  start();
  auto reader = std::async(std::launch::async, [&] {
    Packet buffer(64);
    return session_->Read(buffer);
  });
  EXPECT_EQ(reader.wait_for(10ms), std::future_status::timeout);
  ASSERT_TRUE(StandIn().RemoveAdapter("Tamrel-TUN"));
  auto read = reader.get();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().Code(platform::kWindowsErrorCategory), 38);
  auto write = session_->Write(pattern(64, 0));
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().Code(platform::kWindowsErrorCategory), 38);
  EXPECT_FALSE(session_->Close());
}

// The default ring of 8 MiB holds all the traffic, 2000 * 100 bytes in and 2000 * 200 bytes out.
// The sent packets can therefore lie there until they are counted at the end.
TEST_F(SessionTest, OneReaderAndOneWriterAtOnce) {
  start();
  constexpr int kPackets = 2000;
  std::jthread host([&] {
    for (int i = 0; i < kPackets; ++i) StandIn().DeliverToSession(luid(), pattern(100, static_cast<std::uint8_t>(i)));
  });
  std::jthread writer([&] {
    for (int i = 0; i < kPackets; ++i) ASSERT_TRUE(session_->Write(pattern(200, static_cast<std::uint8_t>(i))));
  });
  Packet buffer(2048);
  for (int i = 0; i < kPackets; ++i) {
    auto n = session_->Read(buffer);
    ASSERT_TRUE(n);
    // Comparing with the pattern of packet i checks order as well as content; a lost or swapped
    // packet shows as a wrong seed.
    ASSERT_EQ(Packet(buffer.begin(), buffer.begin() + *n), pattern(100, static_cast<std::uint8_t>(i)));
  }
  // The count is right only once the writer has finished.
  writer.join();
  EXPECT_EQ(StandIn().TakeSent(luid()).size(), static_cast<std::size_t>(kPackets));
}

}  // namespace
}  // namespace tamrel::wintun
