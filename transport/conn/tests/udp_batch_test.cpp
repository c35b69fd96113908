// Batched UDP reads and writes, as a server answering many datagrams per
// system call uses them: a read takes what is queued, in order, each with its
// sender and cut to its buffer (how it waits is in the blocking tests); a
// write sends more packets than one system call takes, in order and whole.
#include <chrono>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "transport/conn/errors.h"
#include "transport/conn/udp.h"
#include "transport/conn/tests/udp_datagrams.h"

namespace tamrel::transport {
namespace {

using namespace std::chrono_literals;


// Slots of the given buffer sizes over storage of their own.
struct Slots {
  explicit Slots(std::vector<std::size_t> sizes) {
    for (std::size_t size : sizes) storage.emplace_back(size);
    for (base::Bytes& buffer : storage) {
      BatchedDatagram slot;
      slot.buffer = buffer;
      slots.push_back(slot);
    }
  }
  base::Bytes Got(std::size_t i) const { return base::Bytes(storage[i].begin(), storage[i].begin() + slots[i].n); }

  std::vector<base::Bytes> storage;
  std::vector<BatchedDatagram> slots;
};

// Reads until want datagrams came; a read that fails ends it.
std::vector<std::pair<base::Bytes, base::AddrPort>> ReadAll(UDPConn& conn, Slots& slots, std::size_t want) {
  std::vector<std::pair<base::Bytes, base::AddrPort>> got;
  EXPECT_FALSE(conn.SetReadDeadline(std::chrono::steady_clock::now() + 5s));
  while (got.size() < want) {
    auto n = conn.ReadBatchFrom(slots.slots);
    if (!n) {
      ADD_FAILURE() << n.error().Message();
      break;
    }
    EXPECT_GE(*n, 1u);
    EXPECT_LE(*n, slots.slots.size());
    for (std::size_t i = 0; i < *n; ++i) got.emplace_back(slots.Got(i), slots.slots[i].from);
  }
  return got;
}

TEST(UDPBatch, ReadTakesQueuedDatagramsInOrderWithTheirSendersAndCutsLongOnes) {
  auto conn = ListenUDP(kLoopback4).value();
  auto peer = ListenUDP(kLoopback4).value();
  auto stranger = ListenUDP(kLoopback4).value();
  const std::vector<SentDatagram> sent = {
      {peer.get(), Datagram(1400, 1)},  {stranger.get(), Datagram(60, 2)}, {peer.get(), Datagram(0, 3)},
      {peer.get(), Datagram(9000, 4)},  {stranger.get(), Datagram(1, 5)}, {peer.get(), Datagram(65507, 6)},
      {peer.get(), Datagram(2048, 7)},
  };
  for (const SentDatagram& s : sent) ASSERT_TRUE(s.from->WriteTo(s.datagram, conn->LocalAddr()));

  // Three slots, so the queue takes several reads; one slot is short.
  Slots slots({65536, 65536, 4096});
  auto got = ReadAll(*conn, slots, sent.size());
  ASSERT_EQ(got.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].second, sent[i].from->LocalAddr());
    const base::Bytes& want = sent[i].datagram;
    if (want.size() <= got[i].first.size()) {
      EXPECT_EQ(got[i].first, want);
    } else {
      // Cut to the slot it landed in, as ReadFrom cuts to its buffer.
      EXPECT_EQ(got[i].first, base::Bytes(want.begin(), want.begin() + got[i].first.size()));
    }
  }
}

TEST(UDPBatch, WriteSendsEveryPacketInOrderWhole) {
  struct Case {
    const char* name;
    std::size_t count;
    bool connected;
  };
  // More packets than one system call takes, and a socket connected to the
  // receiver, which names no address of its own.
  const Case cases[] = {
      {"one", 1, false},
      {"past one call", udpBatchMax * 2 + 3, false},
      {"connected", udpBatchMax + 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto receiver = ListenUDP(kLoopback4).value();
    ASSERT_FALSE(receiver->SetReadBuffer(4 << 20));
    std::shared_ptr<UDPConn> sender =
        c.connected ? std::shared_ptr<UDPConn>(DialUDP(receiver->LocalAddr()).value()) : ListenUDP(kLoopback4).value();
    std::vector<base::Bytes> packets;
    for (std::size_t i = 0; i < c.count; ++i) {
      packets.push_back(Datagram(100 + i % 7 * 200, static_cast<std::uint8_t>(i)));
    }
    std::vector<ConstBytes> views(packets.begin(), packets.end());
    ASSERT_FALSE(sender->WriteBatchTo(views, receiver->LocalAddr()));

    Slots slots(std::vector<std::size_t>(udpBatchMax, 2048));
    auto got = ReadAll(*receiver, slots, packets.size());
    ASSERT_EQ(got.size(), packets.size());
    for (std::size_t i = 0; i < packets.size(); ++i) {
      EXPECT_EQ(got[i].first, packets[i]) << i;
      EXPECT_EQ(got[i].second, sender->LocalAddr()) << i;
    }
  }
}

TEST(UDPBatch, WriteFailsOnAClosedSocket) {
  auto sender = ListenUDP(kLoopback4).value();
  auto receiver = ListenUDP(kLoopback4).value();
  ASSERT_FALSE(sender->Close());
  const base::Bytes packet = Datagram(10, 1);
  const ConstBytes views[] = {packet, packet};
  base::Error err = sender->WriteBatchTo(views, receiver->LocalAddr());
  EXPECT_TRUE(base::Is(err, ErrClosed)) << err.Message();
}

}  // namespace
}  // namespace tamrel::transport
