// Draining a UDP socket: the datagrams already queued come out in one call,
// in order, whoever sent them and however long they are; an empty queue gives
// nothing at once; buffers handed back are used again; an error met while
// draining is not lost but given by the next read.
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "transport/conn/errors.h"
#include "transport/conn/udp.h"
#include "transport/conn/tests/udp_datagrams.h"

namespace tamrel::transport {
namespace {

using namespace std::chrono_literals;


// Drains until want datagrams came or the socket stays quiet for a second.
std::vector<base::Bytes> DrainAll(UDPConn& conn, std::size_t want, std::size_t max) {
  std::vector<base::Bytes> got;
  while (got.size() < want) {
    std::vector<base::Bytes> frames = conn.DrainFrames(max);
    EXPECT_LE(frames.size(), max);
    for (base::Bytes& f : frames) got.push_back(f);
    conn.RecycleFrames(frames);
    EXPECT_TRUE(frames.empty());
    if (got.size() < want) {
      pollfd p{conn.Fd(), POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) break;
    }
  }
  return got;
}

TEST(UDPDrain, TakesQueuedDatagramsInOrderFromEverySenderWhole) {
  auto conn = ListenUDP(kLoopback4).value();
  auto peer = ListenUDP(kLoopback4).value();
  auto stranger = ListenUDP(kLoopback4).value();
  // Sizes around the pooled buffer's end, the largest IPv4 datagram and an
  // empty one, with a stranger's datagram among the peer's.
  std::vector<SentDatagram> sent = {
      {peer.get(), Datagram(1400, 1)},   {peer.get(), Datagram(2047, 2)},  {stranger.get(), Datagram(60, 3)},
      {peer.get(), Datagram(2048, 4)},   {peer.get(), Datagram(2049, 5)},  {peer.get(), Datagram(0, 6)},
      {peer.get(), Datagram(65507, 7)},  {peer.get(), Datagram(9000, 8)}, {stranger.get(), Datagram(1, 9)},
  };
  for (const SentDatagram& s : sent) ASSERT_TRUE(s.from->WriteTo(s.datagram, conn->LocalAddr()));

  std::vector<base::Bytes> got = DrainAll(*conn, sent.size(), udpDrainMax);
  ASSERT_EQ(got.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i], sent[i].datagram);
  }
}

// Datagrams sent on loopback are queued by the time the send returns, so
// each drain below finds all that is left.
TEST(UDPDrain, TakesNoMoreThanAskedAndLeavesTheRestQueued) {
  auto conn = ListenUDP(kLoopback4).value();
  auto peer = ListenUDP(kLoopback4).value();
  constexpr int kSent = udpDrainMax + 8;
  for (int i = 0; i < kSent; ++i) {
    ASSERT_TRUE(peer->WriteTo(Datagram(100, static_cast<std::uint8_t>(i)), conn->LocalAddr()));
  }

  struct Case {
    std::size_t max;
    std::size_t want;
  };
  int next = 0;
  for (const Case& c : {Case{0, 0}, Case{3, 3}, Case{udpDrainMax + 100, udpDrainMax}}) {
    SCOPED_TRACE(c.max);
    std::vector<base::Bytes> frames = conn->DrainFrames(c.max);
    ASSERT_EQ(frames.size(), c.want);
    for (const base::Bytes& f : frames) EXPECT_EQ(f, Datagram(100, static_cast<std::uint8_t>(next++)));
    conn->RecycleFrames(frames);
  }
  // What was not drained is still there, in order, for ReadFrom.
  std::uint8_t buf[2048];
  ASSERT_FALSE(conn->SetReadDeadline(std::chrono::steady_clock::now() + 2s));
  auto read = conn->ReadFrom(buf);
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(base::Bytes(buf, buf + read->n), Datagram(100, static_cast<std::uint8_t>(next)));
  EXPECT_EQ(read->from, peer->LocalAddr());
}

TEST(UDPDrain, EmptyQueueGivesNothingAtOnceAndAClosedSocketNothingAtAll) {
  auto conn = ListenUDP(kLoopback4).value();
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(conn->DrainFrames(udpDrainMax).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

  auto peer = ListenUDP(kLoopback4).value();
  ASSERT_TRUE(peer->WriteTo(Datagram(10, 1), conn->LocalAddr()));
  ASSERT_FALSE(conn->Close());
  EXPECT_TRUE(conn->DrainFrames(udpDrainMax).empty());
  std::uint8_t buf[64];
  auto read = conn->ReadFrom(buf);
  ASSERT_FALSE(read);
  EXPECT_TRUE(base::Is(read.error(), ErrClosed)) << read.error().Message();
}

// The buffers lent in one round are the ones lent in the next: a pool, not an
// allocation per datagram. Between the rounds the test allocates buffers of
// the same size, which would take the memory of freed ones.
TEST(UDPDrain, BuffersHandedBackAreUsedAgain) {
  auto conn = ListenUDP(kLoopback4).value();
  auto peer = ListenUDP(kLoopback4).value();
  std::set<const std::uint8_t*> first_round;
  std::vector<base::Bytes> decoys;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(peer->WriteTo(Datagram(500, static_cast<std::uint8_t>(round * 3 + i)), conn->LocalAddr()));
    }
    std::vector<base::Bytes> frames = conn->DrainFrames(udpDrainMax);
    ASSERT_EQ(frames.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(frames[i], Datagram(500, static_cast<std::uint8_t>(round * 3 + i)));
      if (round == 0) {
        first_round.insert(frames[i].data());
      } else {
        EXPECT_TRUE(first_round.contains(frames[i].data()));
      }
    }
    conn->RecycleFrames(frames);
    EXPECT_TRUE(frames.empty());
    for (int i = 0; i < 8; ++i) decoys.emplace_back(2048);
  }
}

// A connected socket learns of the refusal from the peer's host on whatever
// call comes next; when that is a drain, the next read still reports it.
TEST(UDPDrain, RefusalMetWhileDrainingComesWithTheNextRead) {
  const base::AddrPort gone = AbandonedAddress();
  auto conn = DialUDP(gone).value();
  const std::uint8_t data[] = {1};
  ASSERT_TRUE(conn->WriteTo(data, gone));
  pollfd p{conn->Fd(), POLLERR, 0};
  ASSERT_GT(::poll(&p, 1, 2000), 0);
  EXPECT_TRUE(conn->DrainFrames(udpDrainMax).empty());
  ASSERT_FALSE(conn->SetReadDeadline(std::chrono::steady_clock::now() + 2s));
  std::uint8_t buf[8];
  auto got = conn->ReadFrom(buf);
  ASSERT_FALSE(got);
  EXPECT_EQ(Errno(got.error()), ECONNREFUSED);
  EXPECT_EQ(got.error().Message(), "read udp " + conn->LocalAddr().String() + "->" + gone.String() +
                                       ": recvfrom: connection refused");
}

}  // namespace
}  // namespace tamrel::transport
