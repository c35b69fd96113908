// The TLS rung end to end on loopback: Connect with a TLS entry dials the
// test tunnel server's TLS listener through the carrier's client, completes
// the tunnel handshake, and a megabyte of packets crosses each way at once
// through the session and the server's device, every byte as it was sent
// and in order.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "bridge/connect.h"
#include "bridge/tests/guard_packets.h"
#include "testpeers/carriers.h"
#include "testpeers/stream_listener.h"
#include "testpeers/tunnel_server.h"
#include "transport/cells/cell_conn.h"
#include "tun/testsupport/memory_device.h"

namespace tamrel::bridge {
namespace {

using namespace std::chrono_literals;
using testpackets::Bytes;
using testpackets::V4;

const base::Bytes kPSK(32, 0x3C);
constexpr const char* kVIP = "10.66.0.2";
constexpr const char* kBehindServer = "192.0.2.80";
const base::Addr kLoopback = base::Addr::V4(127, 0, 0, 1);

constexpr std::size_t kVolume = 1 << 20;
// A full-size packet of a 1280-byte path.
constexpr std::size_t kPacketPayload = 1280 - 28;
constexpr std::size_t kPacketsEachWay = (kVolume + kPacketPayload - 1) / kPacketPayload;
// Packets sent and not yet received, as a transport's congestion control
// would keep them: the TLS carrier writes one cell at a time, up to a flush
// tick apart, and drops cells queued longer than its sojourn limit. Sixteen
// already keep the carrier busy and leave a loaded machine half the limit.
constexpr std::size_t kWindow = 16;
static_assert(kWindow * transport::DefaultFlushTick <= transport::cellSojournDrop / 2);
// A packet not through by then is lost; on loopback one takes milliseconds.
constexpr auto kPacketTimeout = 10s;

// The i-th packet from src to dst: a UDP datagram whose header and payload
// both depend on i, so a packet lost, repeated, reordered or damaged shows.
Bytes NumberedPacket(std::size_t i, const char* src, const char* dst) {
  return testpackets::BuildPacket({.proto = testpackets::kUDP,
                                   .src = V4(src),
                                   .dst = V4(dst),
                                   .sport = 40000,
                                   .dport = 5001,
                                   .payload = kPacketPayload,
                                   .id = static_cast<std::uint16_t>(i),
                                   .seed = static_cast<std::uint8_t>(i * 31 + 7)});
}

// What one direction came to: the packets that arrived as sent, in order,
// and the first fault.
struct Carriage {
  std::size_t intact = 0;
  std::string fault;
};

// Sends kPacketsEachWay packets into from and takes them out of to,
// window packets ahead of the receiving end.
Carriage Carry(tun::PacketQueue& from, tun::PacketQueue& to, const char* src, const char* dst) {
  Carriage out;
  std::size_t sent = 0;
  auto sendOne = [&] { return from.Push(NumberedPacket(sent++, src, dst)); };
  while (sent < std::min(kWindow, kPacketsEachWay)) {
    if (!sendOne()) return {0, "the sending queue closed"};
  }
  for (std::size_t received = 0; received < kPacketsEachWay; ++received) {
    auto got = to.PopFor(kPacketTimeout);
    if (!got) return {out.intact, "packet " + std::to_string(received) + " never arrived"};
    if (*got != NumberedPacket(received, src, dst)) {
      return {out.intact, "packet " + std::to_string(received) + " arrived changed or out of order"};
    }
    ++out.intact;
    if (sent < kPacketsEachWay && !sendOne()) return {out.intact, "the sending queue closed"};
  }
  return out;
}

TEST(TLSRungEndToEndTest, TunnelOverTheTLSCarrierCarriesAMegabyteEachWayIntact) {
  auto serverDevice = tun::NewMemoryDevice({.name = "server0"});
  auto server = testpeers::TunnelServer::Start(
      {.psk = kPSK, .virtualIP = *base::ParseAddr(kVIP), .device = serverDevice});
  ASSERT_TRUE(server) << server.error().Message();
  auto tls = testpeers::CarrierServerTLS();
  ASSERT_TRUE(tls) << tls.error().Message();
  // TLS only: a client that did not speak TLS would find no tunnel here.
  auto listener = testpeers::StreamListener::Listen(base::AddrPort(kLoopback, 0), {.tls = std::move(*tls)});
  ASSERT_TRUE(listener) << listener.error().Message();
  (*listener)->ServeTunnel(**server, testpeers::Carrier("tls").cells);
  const std::uint16_t port = (*listener)->Addr().Port();
  const std::string at = base::AddrPort(kLoopback, port).String();

  auto bridge = Connect(at, kPSK, {WithEntryCandidates({{.Host = "127.0.0.1", .Port = port, .Protocol = "tls"}})});
  ASSERT_TRUE(bridge) << bridge.error().Message();
  EXPECT_EQ((*bridge)->Stats().Transport, "tls");
  EXPECT_EQ((*bridge)->ConnectedEntry(), "entry#1 " + at + "/tls");
  EXPECT_EQ((*bridge)->Stats().VirtualIP.String(), kVIP);
  EXPECT_EQ((*server)->HellosSeen(), 1);

  auto clientDevice = tun::NewMemoryDevice({.name = "client0"});
  ASSERT_FALSE((*bridge)->Attach(clientDevice));
  const std::uint64_t outBefore = (*bridge)->BytesOut(), inBefore = (*bridge)->BytesIn();
  Carriage up, down;
  {
    std::jthread upload([&] { up = Carry(clientDevice->Inbound(), serverDevice->Outbound(), kVIP, kBehindServer); });
    std::jthread download(
        [&] { down = Carry(serverDevice->Inbound(), clientDevice->Outbound(), kBehindServer, kVIP); });
  }
  EXPECT_EQ(up.intact, kPacketsEachWay) << "client to server: " << up.fault;
  EXPECT_EQ(down.intact, kPacketsEachWay) << "server to client: " << down.fault;
  EXPECT_GE((*bridge)->BytesOut() - outBefore, kVolume);
  EXPECT_GE((*bridge)->BytesIn() - inBefore, kVolume);

  EXPECT_FALSE((*bridge)->Stop());
  (*listener)->Close();
  (*server)->Stop();
}

}  // namespace
}  // namespace tamrel::bridge
