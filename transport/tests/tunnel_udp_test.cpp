// The endpoint against the test tunnel server over real UDP sockets on
// loopback: the handshake with its resends, early datagrams and forgeries,
// the time-out against a silent peer, and packets both ways through the pump
// between two in-memory devices.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/encoding.h"
#include "protocol/errors.h"
#include "protocol/handshake.h"
#include "testpeers/tunnel_server.h"
#include "transport/client.h"
#include "transport/conn/errors.h"
#include "transport/conn/udp.h"
#include "transport/pump.h"
#include "transport/stray_log.h"
#include "transport/tests/tunnel_test_link.h"
#include "tun/testsupport/memory_device.h"

namespace tamrel::transport {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

const base::AddrPort kLoopback(base::Addr::V4(127, 0, 0, 1), 0);
const base::Bytes kPSK = base::Bytes(32, 0x42);

base::Bytes Text(std::string_view text) { return base::Bytes(text.begin(), text.end()); }

// A test server on its own loopback socket and a client socket to reach it.
struct UDPPeers {
  explicit UDPPeers(testpeers::TunnelServerOptions options = {}) {
    options.psk = kPSK;
    server = testpeers::TunnelServer::Start(std::move(options)).value();
    std::shared_ptr<UDPConn> server_conn = ListenUDP(kLoopback).value();
    server_addr = server_conn->LocalAddr();
    server->Serve(server_conn);
    conn = ListenUDP(kLoopback).value();
  }
  ~UDPPeers() {
    server->Stop();
    base::IgnoreError(conn->Close(), "a test may have closed it to end its pump");
  }

  base::Result<std::shared_ptr<Tunnel>> Handshake(std::chrono::nanoseconds timeout = 0s) {
    Client client = NewClient(kPSK).value();
    client.SetHandshakeTimeout(timeout);
    return client.Handshake(conn, server_addr);
  }

  std::unique_ptr<testpeers::TunnelServer> server;
  base::AddrPort server_addr;
  std::shared_ptr<UDPConn> conn;
};

base::Result<TunnelPayload> Read(Tunnel& tunnel) {
  std::vector<std::uint8_t> buffer(65536);
  return tunnel.ReadPayload(buffer);
}

TEST(ClientTest, EmptyKeyIsRefused) {
  auto client = NewClient({});
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().Message(), "tamrel/transport: psk required");
}

// The tunnels a client makes stamp their traffic from the clock it was given,
// so what reads those stamps can be tested on a manual clock.
TEST(ClientTest, TunnelsStampFromTheClientsClock) {
  UDPPeers peers;
  base::ManualClock clock;
  clock.Advance(1h);
  Client client = NewClient(kPSK).value();
  client.SetTunnelClock(&clock);
  auto tunnel = client.Handshake(peers.conn, peers.server_addr);
  ASSERT_TRUE(tunnel) << tunnel.error().Message();
  ASSERT_FALSE((*tunnel)->SendHeartbeat());
  ASSERT_TRUE(Read(**tunnel));
  EXPECT_EQ((*tunnel)->LastOutboundSteady(), clock.Now());
  EXPECT_EQ((*tunnel)->LastEchoSteady(), clock.Now());
}

TEST(TunnelUDPTest, HandshakeThenEchoBothWays) {
  UDPPeers peers;
  auto tunnel = peers.Handshake();
  ASSERT_TRUE(tunnel) << tunnel.error().Message();
  EXPECT_EQ(peers.server->HellosSeen(), 1);
  ASSERT_FALSE((*tunnel)->Send(Text("hello over udp")));
  auto got = Read(**tunnel);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->payload, Text("hello over udp"));
  EXPECT_EQ(got->sessionId, (*tunnel)->Session().ID());
  ASSERT_FALSE((*tunnel)->SendHeartbeat());
  EXPECT_TRUE(Read(**tunnel).value().payload.empty());
  EXPECT_TRUE((*tunnel)->PeerEchoSeen());
}

TEST(TunnelUDPTest, ServerAnsweringOnlyTheThirdHello) {
  UDPPeers peers({.answerHello = 3});
  auto start = Steady::now();
  auto tunnel = peers.Handshake();
  auto took = Steady::now() - start;
  ASSERT_TRUE(tunnel) << tunnel.error().Message();
  EXPECT_EQ(peers.server->HellosSeen(), 3);
  EXPECT_GE(took, 2 * helloResendInterval - 20ms);
  EXPECT_LT(took, 2 * helloResendInterval + 900ms);
}

// Before the reply: junk, a forged reply (right shape, wrong MAC), and nine
// frames of the new session. Only eight non-reply datagrams are kept, so the
// junk and the first seven frames; the frames come out first, in order.
TEST(TunnelUDPTest, EarlyDatagramsAndForgedReplyBeforeTheReply) {
  protocol::Magics magics = protocol::DeriveMagics(kPSK);
  UDPPeers peers({.before_reply = [&](protocol::Session& session) {
    std::vector<base::Bytes> datagrams;
    datagrams.push_back(Text("junk"));
    base::Bytes forged(protocol::replyLen, 0x33);
    forged[0] = magics.Handshake[0];
    forged[1] = magics.Handshake[1];
    forged[2] = protocol::HandshakeVersion;
    forged[3] = protocol::replyType;
    datagrams.push_back(forged);
    for (int i = 0; i < 9; ++i) datagrams.push_back(session.Pack(Text("early" + std::to_string(i))).value());
    return datagrams;
  }});
  auto tunnel = peers.Handshake();
  ASSERT_TRUE(tunnel) << tunnel.error().Message();
  ASSERT_FALSE(peers.server->SendPayload(Text("after")));
  for (int i = 0; i < 7; ++i) EXPECT_EQ(Read(**tunnel).value().payload, Text("early" + std::to_string(i)));
  EXPECT_EQ(Read(**tunnel).value().payload, Text("after"));
}

// Junk every 50 ms, far more often than the resend interval, while the server
// ignores the first hello: the hello still goes again on its schedule, and
// the second one is answered.
TEST(TunnelUDPTest, HelloIsResentOnScheduleThroughSteadyJunk) {
  UDPPeers peers({.answerHello = 2});
  std::shared_ptr<UDPConn> stranger = ListenUDP(kLoopback).value();
  std::jthread junk([&](std::stop_token stop) {
    std::mutex mu;
    std::condition_variable_any pace;
    std::unique_lock lock(mu);
    while (!stop.stop_requested()) {
      base::IgnoreError(stranger->WriteTo(Text("junk"), peers.conn->LocalAddr()),
                        "a junk datagram lost only thins the junk");
      pace.wait_for(lock, stop, 50ms, [] { return false; });
    }
  });

  auto start = Steady::now();
  auto tunnel = peers.Handshake(2s);
  auto took = Steady::now() - start;
  junk.request_stop();
  ASSERT_TRUE(tunnel) << tunnel.error().Message();
  EXPECT_EQ(peers.server->HellosSeen(), 2);
  EXPECT_GE(took, helloResendInterval - 20ms);
  EXPECT_LT(took, helloResendInterval + 900ms);
}

TEST(TunnelUDPTest, SilentPeerTimesOutAtTheDeadlineWithTheReadTimeout) {
  std::shared_ptr<UDPConn> silent = ListenUDP(kLoopback).value();
  std::shared_ptr<UDPConn> conn = ListenUDP(kLoopback).value();
  Client client = NewClient(kPSK).value();
  client.SetHandshakeTimeout(700ms);
  auto start = Steady::now();
  auto tunnel = client.Handshake(conn, silent->LocalAddr());
  auto took = Steady::now() - start;
  ASSERT_FALSE(tunnel);
  EXPECT_TRUE(IsTimeout(tunnel.error())) << tunnel.error().Message();
  EXPECT_NE(tunnel.error().Message().find("i/o timeout"), std::string::npos);
  EXPECT_FALSE(base::Is(tunnel.error(), base::ErrDeadlineExceeded));
  EXPECT_GE(took, 700ms);
  EXPECT_LT(took, 1200ms);

  // The hello went out at 0, 300 and 600 ms.
  std::vector<std::uint8_t> buffer(2048);
  int hellos = 0;
  ASSERT_FALSE(silent->SetReadDeadline(Steady::now() + 50ms));
  while (silent->ReadFrom(buffer)) ++hellos;
  EXPECT_EQ(hellos, 3);
}

// On a stream carrier the reply can only come from the peer that was dialled,
// so a bad one ends the handshake at once.
TEST(TunnelHandshakeTest, ForgedReplyOnAStreamCarrierEndsTheHandshake) {
  auto [conn, peer] = testlink::NewLink<testlink::MemoryCellConn>(false);
  auto replier = std::async(std::launch::async, [peer = peer] {
    std::vector<std::uint8_t> buffer(2048);
    peer->ReadFrom(buffer).value();
    protocol::Magics magics = protocol::DeriveMagics(kPSK);
    base::Bytes forged(protocol::replyLen, 0x33);
    forged[0] = magics.Handshake[0];
    forged[1] = magics.Handshake[1];
    forged[2] = protocol::HandshakeVersion;
    forged[3] = protocol::replyType;
    peer->WriteTo(forged, testlink::kClientAddr).value();
  });
  Client client = NewClient(kPSK).value();
  auto tunnel = client.Handshake(conn, testlink::kPeerAddr);
  replier.get();
  ASSERT_FALSE(tunnel);
  EXPECT_EQ(tunnel.error().Message(), "tamrel/protocol: handshake authentication failed");
  EXPECT_EQ(conn->Writes(), 1);  // no further hello
}

std::vector<base::Bytes> Packets(int n, std::uint8_t tag) {
  std::vector<base::Bytes> packets;
  for (int i = 0; i < n; ++i) {
    base::Bytes p(200 + i, tag);
    p[0] = 0x45;
    p[1] = static_cast<std::uint8_t>(i);
    packets.push_back(p);
  }
  return packets;
}

// Datagrams with our frame magic and the session's ID that anyone could send
// to the client's port: one whose tag fails, one whose length field is off.
std::vector<base::Bytes> ForgedFrames(std::uint64_t sessionId) {
  constexpr std::size_t kSealed = 80;
  base::Bytes frame(protocol::frameOverhead + kSealed, 0x5C);
  const protocol::MagicBytes magic = protocol::DeriveMagics(kPSK).Frame;
  frame[0] = magic[0];
  frame[1] = magic[1];
  base::PutUint64(frame.data() + 2, sessionId);
  base::PutUint16(frame.data() + 10, kSealed);
  base::Bytes bad_length = frame;
  base::PutUint16(bad_length.data() + 10, kSealed + 1);
  return {frame, bad_length};
}

// The forged datagrams from a stranger in the middle are dropped as stray:
// they neither end the read nor reach the recovery function.
TEST(TunnelUDPTest, PumpCarriesPacketsBothWaysBetweenDevices) {
  auto client_device = tun::NewMemoryDevice();
  auto server_device = tun::NewMemoryDevice();
  UDPPeers peers({.device = server_device});
  auto tunnel = peers.Handshake().value();

  Pump pump;
  std::atomic<int> recoveries{0};
  auto result = std::async(std::launch::async, [&] {
    return pump.PumpWithRecovery(client_device, tunnel, [&](const base::Error& err) {
      if (IsPumpClosedError(err)) return false;
      return ++recoveries, true;
    });
  });

  auto up = Packets(50, 0xAA), down = Packets(50, 0xBB);
  for (auto& p : up) client_device->Inbound().Push(p);
  for (auto& p : up) EXPECT_EQ(server_device->Outbound().PopFor(5s).value_or(base::Bytes{}), p);

  const auto forged0 = ProcessStrayDrops().Total(StrayKind::kForged);
  std::shared_ptr<UDPConn> stranger = ListenUDP(kLoopback).value();
  for (const base::Bytes& forged : ForgedFrames(tunnel->Session().ID())) {
    ASSERT_TRUE(stranger->WriteTo(forged, peers.conn->LocalAddr()));
  }
  for (auto& p : down) server_device->Inbound().Push(p);
  for (auto& p : down) EXPECT_EQ(client_device->Outbound().PopFor(5s).value_or(base::Bytes{}), p);
  EXPECT_EQ(ProcessStrayDrops().Total(StrayKind::kForged), forged0 + 2);
  EXPECT_EQ(recoveries.load(), 0);

  EXPECT_FALSE(client_device->Close());
  base::Error err = result.get();
  EXPECT_TRUE(IsPumpClosedError(err)) << err.Message();
  EXPECT_FALSE(peers.conn->Close());
  pump.Join();

  std::uint64_t total = 0;
  for (auto& p : up) total += p.size();
  EXPECT_EQ(tunnel->BytesOut(), total);
  EXPECT_EQ(tunnel->BytesIn(), total);
}

}  // namespace
}  // namespace tamrel::transport
