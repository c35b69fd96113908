// The endpoint over a real UDP socket that already holds many datagrams: one
// receive step takes them all, and a stranger's forgeries, junk and a replay
// among the peer's frames are dropped as stray wherever they sit in the
// queue, while the peer's frames come out whole and in order.
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/session.h"
#include "transport/conn/udp.h"
#include "transport/stray_log.h"
#include "transport/tests/tunnel_test_link.h"
#include "transport/tunnel.h"

namespace tamrel::transport {
namespace {

const base::AddrPort kLoopback(base::Addr::V4(127, 0, 0, 1), 0);

base::Bytes Text(const std::string& text) { return base::Bytes(text.begin(), text.end()); }

TEST(TunnelUDPDrainTest, QueuedDatagramsComeOutInOrderWithTheStrayOnesDropped) {
  std::shared_ptr<UDPConn> conn = ListenUDP(kLoopback).value();
  std::shared_ptr<UDPConn> peer_conn = ListenUDP(kLoopback).value();
  std::shared_ptr<UDPConn> stranger = ListenUDP(kLoopback).value();
  protocol::Key c2s = testlink::RandomKey(), s2c = testlink::RandomKey();
  protocol::Session peer(testlink::kSessionID, c2s, s2c, testlink::kFrameMagic, protocol::Role::Server);
  Tunnel tunnel(std::make_unique<protocol::Session>(testlink::kSessionID, c2s, s2c, testlink::kFrameMagic,
                                                    protocol::Role::Client),
                conn, peer_conn->LocalAddr());

  constexpr int kFrames = 70;  // more than two receive steps hold
  std::vector<base::Bytes> frames;
  for (int i = 0; i < kFrames; ++i) frames.push_back(peer.Pack(Text("p" + std::to_string(i))).value());
  base::Bytes forged_tag = peer.Pack(Text("forged")).value();
  forged_tag[40] ^= 0x01;
  base::Bytes forged_length = peer.Pack(Text("forged")).value();
  forged_length[11] ^= 0x01;
  base::Bytes other_magic = peer.Pack(Text("magic")).value();
  other_magic[0] ^= 0xFF;

  struct Stray {
    int before;  // the peer's frame it goes ahead of
    UDPConn* from;
    base::Bytes datagram;
    StrayKind kind;
  };
  // Early in one step, in the middle of one, and as the first of the next.
  const std::vector<Stray> strays = {
      {1, stranger.get(), forged_tag, StrayKind::kForged},
      {3, peer_conn.get(), frames[0], StrayKind::kReplay},
      {10, stranger.get(), forged_length, StrayKind::kForged},
      {20, stranger.get(), base::Bytes(5, 0x5A), StrayKind::kShort},
      {31, stranger.get(), other_magic, StrayKind::kMagic},
      {32, stranger.get(), forged_tag, StrayKind::kForged},
  };
  StrayDrops& drops = ProcessStrayDrops();
  std::map<StrayKind, std::int64_t> want;
  for (const Stray& s : strays) want[s.kind] = drops.Total(s.kind);
  for (const Stray& s : strays) ++want[s.kind];

  std::size_t next_stray = 0;
  for (int i = 0; i < kFrames; ++i) {
    for (; next_stray < strays.size() && strays[next_stray].before == i; ++next_stray) {
      ASSERT_TRUE(strays[next_stray].from->WriteTo(strays[next_stray].datagram, conn->LocalAddr()));
    }
    ASSERT_TRUE(peer_conn->WriteTo(frames[i], conn->LocalAddr()));
  }

  std::vector<std::uint8_t> buffer(65536);
  ASSERT_FALSE(conn->SetReadDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(5)));
  for (int i = 0; i < kFrames; ++i) {
    auto got = tunnel.ReadPayload(buffer);
    ASSERT_TRUE(got) << i << ": " << got.error().Message();
    EXPECT_EQ(got->payload, Text("p" + std::to_string(i)));
  }
  for (const auto& [kind, total] : want) EXPECT_EQ(drops.Total(kind), total) << static_cast<int>(kind);
}

}  // namespace
}  // namespace tamrel::transport
