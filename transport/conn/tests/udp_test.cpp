#include "transport/conn/udp.h"

#include <cerrno>
#include <vector>

#include <gtest/gtest.h>

#include "transport/conn/errors.h"

namespace tamrel::transport {
namespace {

const base::AddrPort kLoopback4(base::Addr::V4(127, 0, 0, 1), 0);

TEST(UDP, UnconnectedSocketTalksToAnyPeerAndSeesIPv4SendersPlain) {
  auto peer = ListenUDP(kLoopback4).value();
  auto other_peer = ListenUDP(kLoopback4).value();
  auto conn = ListenUDPWithOptions(peer->LocalAddr()).value();
  EXPECT_NE(conn->LocalAddr().Port(), 0);
  EXPECT_TRUE(conn->LocalAddr().Address().IsUnspecified()) << conn->LocalAddr().String();

  std::vector<std::uint8_t> frame(1400, 0xab);
  std::uint8_t buf[2048];
  for (auto* p : {peer.get(), other_peer.get()}) {
    ASSERT_EQ(conn->WriteTo(frame, p->LocalAddr()).value(), frame.size());
    auto got = p->ReadFrom(buf).value();
    EXPECT_EQ(got.n, frame.size());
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

TEST(UDP, BindingATakenPortFailsWithTheSystemError) {
  auto first = ListenUDP(kLoopback4).value();
  auto second = ListenUDP(first->LocalAddr());
  ASSERT_FALSE(second);
  EXPECT_EQ(Errno(second.error()), EADDRINUSE);
  EXPECT_EQ(second.error().Message(), "listen udp " + first->LocalAddr().String() + ": bind: address already in use");
}

}  // namespace
}  // namespace tamrel::transport
