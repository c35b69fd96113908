// The tunnel endpoint over an in-memory link: what it delivers, what it drops
// as stray, how it writes, and what it records.
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/errors.h"
#include "transport/ip_packet.h"
#include "transport/stray_log.h"
#include "transport/tests/tunnel_test_link.h"

namespace tamrel::transport {
namespace {

using namespace std::chrono_literals;
using testlink::LogCapture;
using testlink::MemoryCellConn;
using testlink::MemoryConn;
using testlink::TunnelOverLink;

base::Bytes Text(std::string_view text) { return base::Bytes(text.begin(), text.end()); }

base::Bytes IPv4Packet(base::Addr source) {
  base::Bytes packet(28, 0);
  packet[0] = 0x45;
  auto src = source.As4();
  std::copy(src.begin(), src.end(), packet.begin() + 12);
  auto dst = base::Addr::V4(10, 0, 0, 1).As4();
  std::copy(dst.begin(), dst.end(), packet.begin() + 16);
  return packet;
}

tun::PacketBatch Batch(const std::vector<base::Bytes>& payloads) {
  tun::PacketBatch batch;
  for (const base::Bytes& payload : payloads) batch.Append(payload);
  return batch;
}

base::Result<TunnelPayload> Read(Tunnel& tunnel) {
  std::vector<std::uint8_t> buffer(131072);
  return tunnel.ReadPayload(buffer);
}

TEST(TunnelTest, CarriesPayloadsAndRecordsTimes) {
  TunnelOverLink<> link;
  Tunnel& tunnel = *link.tunnel;
  EXPECT_EQ(tunnel.LastOutbound(), base::WallTime{});
  EXPECT_EQ(tunnel.LastInbound(), base::WallTime{});

  ASSERT_FALSE(tunnel.Send(Text("ping")));
  EXPECT_EQ(link.PeerReceive().value(), Text("ping"));
  EXPECT_NE(tunnel.LastOutbound(), base::WallTime{});

  link.PeerSend(Text("pong"));
  auto got = Read(tunnel);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->payload, Text("pong"));
  EXPECT_EQ(got->sessionId, testlink::kSessionID);
  EXPECT_NE(tunnel.LastInbound(), base::WallTime{});
  EXPECT_EQ(tunnel.LastEcho(), base::WallTime{});
  EXPECT_FALSE(tunnel.PeerEchoSeen());

  link.PeerSend({});
  got = Read(tunnel);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_TRUE(got->payload.empty());
  EXPECT_TRUE(tunnel.PeerEchoSeen());
  EXPECT_NE(tunnel.LastEcho(), base::WallTime{});
}

TEST(TunnelTest, StampsTimesFromItsClock) {
  TunnelOverLink<> link;
  Tunnel& tunnel = *link.tunnel;
  const base::SteadyTime start = link.clock->Now();
  const base::WallTime wall_start = link.clock->WallNow();

  link.clock->Advance(3s);
  ASSERT_FALSE(tunnel.Send(Text("ping")));
  link.clock->Advance(2s);
  link.PeerSend(Text("pong"));
  ASSERT_TRUE(Read(tunnel));
  link.clock->Advance(4s);
  link.PeerSend({});
  ASSERT_TRUE(Read(tunnel));

  EXPECT_EQ(tunnel.LastOutboundSteady(), start + 3s);
  EXPECT_EQ(tunnel.LastInboundSteady(), start + 9s);
  EXPECT_EQ(tunnel.LastEchoSteady(), start + 9s);
  link.clock->Advance(1s);
  EXPECT_EQ(tunnel.LastOutbound(), wall_start + 3s);
  EXPECT_EQ(tunnel.LastInbound(), wall_start + 9s);
  EXPECT_EQ(tunnel.LastEcho(), wall_start + 9s);
}

// Liveness and rescue decisions read the steady stamps: setting the system's
// time, either way, must neither age them nor make them look fresh. Only the
// written times follow the wall clock.
TEST(TunnelTest, AWallClockStepLeavesTheSteadyStampsAlone) {
  for (std::chrono::nanoseconds step : {std::chrono::nanoseconds(-1h), std::chrono::nanoseconds(1h)}) {
    SCOPED_TRACE(step.count());
    TunnelOverLink<> link;
    Tunnel& tunnel = *link.tunnel;
    link.PeerSend({});
    ASSERT_TRUE(Read(tunnel));
    const base::SteadyTime echoed = tunnel.LastEchoSteady();
    const base::WallTime echoed_wall = tunnel.LastEcho();

    link.clock->StepWall(step);
    EXPECT_EQ(tunnel.LastEchoSteady(), echoed);
    EXPECT_EQ(tunnel.LastInboundSteady(), echoed);
    EXPECT_EQ(tunnel.LastEcho(), echoed_wall + step);

    link.clock->Advance(1s);
    ASSERT_FALSE(tunnel.Send(Text("after")));
    EXPECT_EQ(tunnel.LastOutboundSteady(), echoed + 1s);
    EXPECT_EQ(link.clock->Now() - tunnel.LastEchoSteady(), 1s);
    EXPECT_EQ(tunnel.LastOutbound(), link.clock->WallNow());
  }
}

TEST(TunnelTest, DropsStrayFramesAndDeliversWhatFollows) {
  TunnelOverLink<> link;
  base::Bytes replayed = link.PeerFrame(Text("first"));
  base::Bytes other_magic = link.PeerFrame(Text("x"));
  other_magic[0] ^= 0xFF;
  StrayDrops& drops = ProcessStrayDrops();
  auto replay0 = drops.Total(StrayKind::kReplay), magic0 = drops.Total(StrayKind::kMagic),
       short0 = drops.Total(StrayKind::kShort);

  link.clientConn->Deliver(replayed);
  link.clientConn->Deliver(replayed);
  link.clientConn->Deliver(other_magic);
  link.clientConn->Deliver(base::Bytes(20, 0x5A));
  link.PeerSend(Text("second"));

  EXPECT_EQ(Read(*link.tunnel).value().payload, Text("first"));
  EXPECT_EQ(Read(*link.tunnel).value().payload, Text("second"));
  EXPECT_EQ(drops.Total(StrayKind::kReplay), replay0 + 1);
  EXPECT_EQ(drops.Total(StrayKind::kMagic), magic0 + 1);
  EXPECT_EQ(drops.Total(StrayKind::kShort), short0 + 1);
}

// A corrupted tag or length field with our magic: on a datagram carrier anyone
// can send one, so it is dropped; on a stream carrier it is the peer's, and
// the read reports it.
TEST(TunnelTest, ForgedFrameIsStrayOnDatagramsOnly) {
  struct Case {
    const char* name;
    std::size_t byte;  // flipped
    base::Error want;
  };
  for (const Case& c : {Case{"tag", 40, protocol::ErrAuthFailed}, Case{"length", 11, protocol::ErrMalformed}}) {
    SCOPED_TRACE(c.name);
    {
      TunnelOverLink<> link;
      base::Bytes forged = link.PeerFrame(Text("forged"));
      forged[c.byte] ^= 0x01;
      auto forged0 = ProcessStrayDrops().Total(StrayKind::kForged);
      link.clientConn->Deliver(forged);
      link.PeerSend(Text("real"));
      EXPECT_EQ(Read(*link.tunnel).value().payload, Text("real"));
      EXPECT_EQ(ProcessStrayDrops().Total(StrayKind::kForged), forged0 + 1);
    }
    {
      TunnelOverLink<MemoryCellConn> link(false);
      base::Bytes forged = link.PeerFrame(Text("forged"));
      forged[c.byte] ^= 0x01;
      link.clientConn->Deliver(forged);
      link.PeerSend(Text("real"));
      auto got = Read(*link.tunnel);
      ASSERT_FALSE(got);
      EXPECT_TRUE(base::Is(got.error(), c.want)) << got.error().Message();
      // The frame drained behind the bad one is still delivered.
      EXPECT_EQ(Read(*link.tunnel).value().payload, Text("real"));
    }
  }
}

// Frames a stream carrier already holds come out in one step, opened in a
// batch, with the replayed one dropped, and their buffers go back.
TEST(TunnelTest, DrainsReadyFramesInOrder) {
  TunnelOverLink<MemoryCellConn> link(false);
  std::vector<base::Bytes> frames;
  for (int i = 0; i < 40; ++i) frames.push_back(link.PeerFrame(Text("p" + std::to_string(i))));
  frames.insert(frames.begin() + 3, frames[0]);  // a replay
  for (auto& frame : frames) link.clientConn->Deliver(frame);

  for (int i = 0; i < 40; ++i) {
    auto got = Read(*link.tunnel);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->payload, Text("p" + std::to_string(i)));
    EXPECT_EQ(link.clientConn->FramesOnLoan(), 0);
  }
}

TEST(TunnelTest, SendBatchWithOversizedPayloadSendsThoseBeforeIt) {
  TunnelOverLink<> link;
  std::vector<base::Bytes> payloads = {Text("a"), Text("b"), base::Bytes(70000, 1), Text("c")};
  base::Error err = link.tunnel->SendBatch(Batch(payloads));
  EXPECT_TRUE(base::Is(err, protocol::ErrPayloadTooBig)) << err.Message();
  EXPECT_EQ(link.clientConn->Writes(), 2);
  EXPECT_EQ(link.PeerReceive().value(), Text("a"));
  EXPECT_EQ(link.PeerReceive().value(), Text("b"));
}

TEST(TunnelTest, SendBatchWritesInOrderAndStopsAtWriteFailure) {
  TunnelOverLink<> link;
  std::vector<base::Bytes> payloads;
  for (int i = 0; i < 10; ++i) payloads.push_back(Text("b" + std::to_string(i)));
  ASSERT_FALSE(link.tunnel->SendBatch(Batch(payloads)));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(link.PeerReceive().value(), Text("b" + std::to_string(i)));

  int writes = 0;
  const base::Error broken = base::NewError("broken pipe");
  link.clientConn->SetWriteFault([&]() -> base::Error { return ++writes == 3 ? broken : base::Error(); });
  EXPECT_EQ(link.tunnel->SendBatch(Batch(payloads)), broken);
  EXPECT_EQ(writes, 3);
}

TEST(TunnelTest, HeartbeatAndWriteDeadlinesFollowTheCarrier) {
  {
    TunnelOverLink<> datagrams;
    ASSERT_FALSE(datagrams.tunnel->SendHeartbeat());
    EXPECT_EQ(datagrams.clientConn->WriteDeadlineSets(), 1);
    EXPECT_TRUE(datagrams.PeerReceive().value().empty());
  }
  for (bool batched : {false, true}) {
    SCOPED_TRACE(batched);
    TunnelOverLink<MemoryCellConn> cells(batched);
    ASSERT_FALSE(cells.tunnel->SendHeartbeat());
    ASSERT_FALSE(cells.tunnel->Send(Text("data")));
    EXPECT_EQ(cells.clientConn->PriorityWrites(), 1);
    EXPECT_EQ(cells.clientConn->Writes(), 2);
    EXPECT_EQ(cells.clientConn->WriteDeadlineSets(), batched ? 0 : 2);
  }
}

TEST(TunnelTest, RebindMovesWritesToTheNewConnection) {
  TunnelOverLink<> link;
  auto [next, next_peer] = testlink::NewLink<>();
  EXPECT_EQ(link.tunnel->RebindGen(), 0u);
  link.tunnel->Rebind(next, testlink::kPeerAddr);
  EXPECT_EQ(link.tunnel->RebindGen(), 1u);
  ASSERT_FALSE(link.tunnel->Send(Text("moved")));
  EXPECT_EQ(next->Writes(), 1);
  EXPECT_EQ(link.clientConn->Writes(), 0);
  EXPECT_FALSE(link.clientConn->Close());  // untouched: still open
}

TEST(TunnelTest, ProbeEvidenceSkipsNonIPPayloadsAndKeepsThePacket) {
  TunnelOverLink<> link;
  base::Bytes packet = IPv4Packet(base::Addr::V4(10, 66, 0, 2));
  link.PeerSend(base::Bytes{0x01, 0x0A, 0x42, 0x00, 0x02});
  link.PeerSend(packet);
  ASSERT_FALSE(link.tunnel->ReadProbeEvidence());
  EXPECT_EQ(Read(*link.tunnel).value().payload, packet);

  link.PeerSend({});
  EXPECT_FALSE(link.tunnel->ReadProbeEvidence());
  EXPECT_TRUE(link.tunnel->PeerEchoSeen());

  ASSERT_FALSE(link.clientConn->Close());
  EXPECT_TRUE(base::Is(link.tunnel->ReadProbeEvidence(), ErrClosed));
}

TEST(TunnelTest, AuditSourceCountsForeignSourcesAndLogsSparingly) {
  TunnelOverLink<> link;
  LogCapture logs;
  base::Bytes foreign = IPv4Packet(base::Addr::V4(192, 168, 1, 9));
  link.tunnel->auditSource(foreign);  // no guard yet
  link.tunnel->SetSpoofGuard(base::Addr::V4(10, 66, 0, 2));
  link.tunnel->auditSource(IPv4Packet(base::Addr::V4(10, 66, 0, 2)));
  link.tunnel->auditSource(Text("not ip"));
  EXPECT_EQ(logs.Count("上行包源地址"), 0);

  for (int i = 0; i < 128; ++i) link.tunnel->auditSource(foreign);
  EXPECT_EQ(logs.Count("上行包源地址"), 9);  // the first 8 and the 128th
  EXPECT_EQ(logs.Count("上行包源地址 192.168.1.9 ≠ 虚 IP 10.66.0.2（累计 128；"), 1);
}

TEST(StrayDropsTest, LogsTheFirstThreeAndEveryTwoHundredth) {
  LogCapture logs;
  StrayDrops drops;
  for (int i = 0; i < 200; ++i) drops.Drop(StrayKind::kReplay);
  drops.Drop(StrayKind::kMagic);
  auto lines = logs.Lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "tamrel/transport: 杂帧静默丢 replay total=1（replay=1 magic=0 short=0）");
  EXPECT_EQ(lines[3], "tamrel/transport: 杂帧静默丢 replay total=200（replay=200 magic=0 short=0）");
  EXPECT_EQ(lines[4], "tamrel/transport: 杂帧静默丢 magic total=1（replay=200 magic=1 short=0）");
}

TEST(ParseIPPacketTest, AcceptsOnlyWholeHeaders) {
  struct Case {
    const char* name;
    base::Bytes packet;
    bool ok;
  };
  base::Bytes v4 = IPv4Packet(base::Addr::V4(10, 0, 0, 7));
  base::Bytes v4_short_ihl = v4;
  v4_short_ihl[0] = 0x44;
  base::Bytes v4_long_ihl(24, 0);
  v4_long_ihl[0] = 0x47;  // 28-byte header in 24 bytes
  base::Bytes v6(40, 0);
  v6[0] = 0x60;
  v6[23] = 1;
  v6[39] = 2;
  for (const Case& c : {Case{"ipv4", v4, true}, Case{"ihl 4", v4_short_ihl, false},
                        Case{"header past end", v4_long_ihl, false}, Case{"ipv6", v6, true},
                        Case{"ipv6 39 bytes", base::Bytes(v6.begin(), v6.end() - 1), false},
                        Case{"empty", {}, false}, Case{"version 5", base::Bytes(40, 0x50), false}}) {
    EXPECT_EQ(parseIPPacket(c.packet).has_value(), c.ok) << c.name;
  }
  auto addrs = parseIPPacket(v4).value();
  EXPECT_EQ(addrs.source, base::Addr::V4(10, 0, 0, 7));
  EXPECT_EQ(addrs.destination, base::Addr::V4(10, 0, 0, 1));
  auto addrs6 = parseIPPacket(v6).value();
  EXPECT_EQ(addrs6.source.String(), "::1");
  EXPECT_EQ(addrs6.destination.String(), "::2");
}

}  // namespace
}  // namespace tamrel::transport
