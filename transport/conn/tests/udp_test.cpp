/*
 * Exercises the three ways to open a UDP socket over loopback: unconnected on every local address,
 * bound to one address, and connected to one peer. Datagrams go between real sockets, and the
 * tests compare sizes, reported senders and error texts. They rely on loopback queueing datagrams
 * in the order they were sent, so a read right after a write finds its data.
 */
#include "transport/conn/udp.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "transport/conn/errors.h"
#include "transport/conn/tests/udp_datagrams.h"

namespace tamrel::transport {
namespace {

TEST(UDP, UnconnectedSocketTalksToAnyPeerAndSeesIPv4SendersPlain) {
  auto peer = ListenUDP(kLoopback4).value();
  auto other_peer = ListenUDP(kLoopback4).value();
  // The address passed in must not tie the socket to that peer, which is why the loop below also
  // talks to a second one.
  auto conn = ListenUDPWithOptions(peer->LocalAddr()).value();
  EXPECT_NE(conn->LocalAddr().Port(), 0);
  EXPECT_TRUE(conn->LocalAddr().Address().IsUnspecified()) << conn->LocalAddr().String();

  std::vector<std::uint8_t> frame(1400, 0xab);
  std::uint8_t buf[2048];
  for (auto* p : {peer.get(), other_peer.get()}) {
    ASSERT_EQ(conn->WriteTo(frame, p->LocalAddr()).value(), frame.size());
    auto got = p->ReadFrom(buf).value();
    EXPECT_EQ(got.n, frame.size());
    // Only the port can be compared: the socket is bound to the unspecified address, while the
    // peer sees the loopback address the datagram really came from.
    EXPECT_EQ(got.from.Port(), conn->LocalAddr().Port());
    ASSERT_TRUE(got.from.Address().Is4()) << got.from.String();

    const std::uint8_t reply[] = {7};
    ASSERT_TRUE(p->WriteTo(reply, got.from));
    auto back = conn->ReadFrom(buf).value();
    EXPECT_EQ(back.n, 1u);
    EXPECT_EQ(back.from, p->LocalAddr()) << "plain IPv4 even on a dual-stack socket";
  }
}

TEST(UDP, IPv6LoopbackWorks) {
  auto peer = ListenUDP(base::AddrPort(base::ParseAddr("::1").value(), 0));
  if (!peer) GTEST_SKIP() << "no IPv6 loopback: " << peer.error().Message();
  auto conn = ListenUDPWithOptions((*peer)->LocalAddr()).value();
  const std::uint8_t data[] = {1, 2, 3};
  ASSERT_TRUE(conn->WriteTo(data, (*peer)->LocalAddr()));
  std::uint8_t buf[8];
  auto got = (*peer)->ReadFrom(buf).value();
  EXPECT_EQ(got.n, 3u);
  EXPECT_EQ(got.from.Address().String(), "::1");
}

TEST(UDP, ConnectedSocketHearsOnlyItsPeerAndSendsOnlyToIt) {
  auto peer = ListenUDP(kLoopback4).value();
  auto stranger = ListenUDP(kLoopback4).value();
  auto conn = DialUDP(peer->LocalAddr()).value();
  EXPECT_EQ(conn->LocalAddr().Address(), base::Addr::V4(127, 0, 0, 1));

  const std::uint8_t data[] = {1, 2, 3};
  ASSERT_TRUE(conn->WriteTo(data, stranger->LocalAddr()));  // the address is not used
  std::uint8_t buf[8];
  auto got = peer->ReadFrom(buf).value();
  EXPECT_EQ(got.n, 3u);
  EXPECT_EQ(got.from, conn->LocalAddr());

  // The stranger sends first and with another length. Had its datagram been let through, the read
  // below would give 1 byte instead of the peer's 2.
  const std::uint8_t from_stranger[] = {9}, from_peer[] = {7, 7};
  ASSERT_TRUE(stranger->WriteTo(from_stranger, conn->LocalAddr()));
  ASSERT_TRUE(peer->WriteTo(from_peer, conn->LocalAddr()));
  auto back = conn->ReadFrom(buf).value();
  EXPECT_EQ(back.n, 2u);
  EXPECT_EQ(back.from, peer->LocalAddr());
}

TEST(UDP, ConnectedSocketLearnsThatNobodyListens) {
  const base::AddrPort gone = AbandonedAddress();
  auto conn = DialUDP(gone).value();
  const std::uint8_t data[] = {1};
  // This write succeeds, because the refusal comes back only after the datagram has gone out; the
  // read is what reports it.
  ASSERT_TRUE(conn->WriteTo(data, gone));
  // Bounds the wait: if no refusal were reported, the read would end with a timeout and fail the
  // errno check instead of hanging.
  ASSERT_FALSE(conn->SetReadDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(2)));
  std::uint8_t buf[8];
  auto got = conn->ReadFrom(buf);
  ASSERT_FALSE(got);
  EXPECT_EQ(Errno(got.error()), ECONNREFUSED);
  EXPECT_EQ(got.error().Message(), "read udp " + conn->LocalAddr().String() + "->" + gone.String() +
                                       ": recvfrom: connection refused");
}

TEST(UDP, DialingAMappedAddressGivesAnIPv4Socket) {
  auto peer = ListenUDP(kLoopback4).value();
  auto mapped = base::AddrPort(base::ParseAddr("::ffff:127.0.0.1").value(), peer->LocalAddr().Port());
  auto conn = DialUDP(mapped).value();
  EXPECT_TRUE(conn->LocalAddr().Address().Is4()) << conn->LocalAddr().String();
  const std::uint8_t data[] = {5};
  ASSERT_TRUE(conn->WriteTo(data, mapped));
  std::uint8_t buf[8];
  EXPECT_EQ(peer->ReadFrom(buf).value().n, 1u);
}

TEST(UDP, BindingATakenPortFailsWithTheSystemError) {
  auto first = ListenUDP(kLoopback4).value();
  // The first socket is still open and its address now has a real port, so this bind collides
  // instead of picking a free one.
  auto second = ListenUDP(first->LocalAddr());
  ASSERT_FALSE(second);
  EXPECT_EQ(Errno(second.error()), EADDRINUSE);
  EXPECT_EQ(second.error().Message(), "listen udp " + first->LocalAddr().String() + ": bind: address already in use");
}

TEST(UDP, EachBufferSizeReachesItsOwnDirection) {
  auto conn = ListenUDP(kLoopback4).value();
  // Further apart than the doubling the system applies, and below its caps.
  constexpr int kRead = 24 * 1024;
  constexpr int kWrite = 96 * 1024;
  ASSERT_FALSE(conn->SetReadBuffer(kRead));
  ASSERT_FALSE(conn->SetWriteBuffer(kWrite));
  // Reads the size the system reports. It goes through Fd(), which is valid only until Close, so
  // these checks come before the close below.
  auto granted = [&](int option) {
    int value = 0;
    socklen_t len = sizeof value;
    EXPECT_EQ(::getsockopt(conn->Fd(), SOL_SOCKET, option, &value, &len), 0);
    return value;
  };
  EXPECT_GE(granted(SO_RCVBUF), kRead);
  // Linux doubles the request: 24 KiB reads back as 48 KiB, still under 96 KiB. Had the write size
  // landed on the receive buffer, this would fail.
  EXPECT_LT(granted(SO_RCVBUF), kWrite);
  EXPECT_GE(granted(SO_SNDBUF), kWrite);

  ASSERT_FALSE(conn->Close());
  for (base::Error err : {conn->SetReadBuffer(kRead), conn->SetWriteBuffer(kWrite)}) {
    EXPECT_TRUE(base::Is(err, ErrClosed)) << err.Message();
  }
}

}  // namespace
}  // namespace tamrel::transport
