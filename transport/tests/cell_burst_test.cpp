// A fast upload over the TCP carrier: a burst of full-size packets, far more
// than the cell queue holds, goes from the device through the pump into TCP
// cells before the first flush is due. The writer has to wait for the flush
// to take the queue; every packet reaches the test tunnel server's device,
// in order, and the pump never sees a carrier failure.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

#include "base/bytes.h"
#include "testpeers/carriers.h"
#include "testpeers/tunnel_server.h"
#include "transport/client.h"
#include "transport/pump.h"
#include "transport/pump_errors.h"
#include "tun/testsupport/memory_device.h"

namespace tamrel::transport {
namespace {

using namespace std::chrono_literals;

const base::Bytes kPSK(32, 0x42);
// A full-size packet of a 1500-byte path once the tunnel's own overhead is
// taken off.
constexpr std::size_t kPacketSize = 1428;

base::Bytes PacketOf(std::uint32_t seq) {
  base::Bytes packet(kPacketSize, static_cast<std::uint8_t>(seq * 13));
  base::PutUint32(packet.data(), seq);
  return packet;
}

TEST(CellBurst, BackToBackPacketsThroughThePumpOverTCPCellsAllArriveInOrder) {
  for (std::uint32_t burst : {600u, 2000u}) {
    SCOPED_TRACE(burst);
    auto serverDevice = tun::NewMemoryDevice();
    auto server = testpeers::TunnelServer::Start({.psk = kPSK, .device = serverDevice});
    ASSERT_TRUE(server) << server.error().Message();
    auto path = testpeers::DialThroughCarrier(**server, "tcp");
    ASSERT_TRUE(path) << path.error().Message();
    std::shared_ptr<PacketConn> conn = path->conn;
    auto client = NewClient(kPSK);
    ASSERT_TRUE(client);
    auto tunnel = client->Handshake(conn, path->remote);
    ASSERT_TRUE(tunnel) << tunnel.error().Message();

    // The whole burst waits on the device before the pump starts, so the
    // pump sends it back to back.
    auto inbound = std::make_shared<tun::PacketQueue>(burst);
    auto device = std::make_shared<tun::MemoryDevice>("memtun0", inbound, std::make_shared<tun::PacketQueue>());
    for (std::uint32_t seq = 0; seq < burst; ++seq) ASSERT_TRUE(inbound->Push(PacketOf(seq)));

    std::atomic<int> recoveries{0};
    Pump pump;
    auto pumped = std::async(std::launch::async, [&] {
      return pump.PumpWithRecovery(device, *tunnel, [&](const base::Error&) {
        ++recoveries;
        return false;
      });
    });
    // However the test ends, both directions of the pump are let go before
    // the pump is joined.
    struct EndPump {
      tun::MemoryDevice& device;
      PacketConn& conn;
      ~EndPump() {
        base::IgnoreError(device.Close(), "a second close only says it was closed already");
        base::IgnoreError(conn.Close(), "a second close gives the first close's result");
      }
    } endPump{*device, *conn};

    for (std::uint32_t seq = 0; seq < burst; ++seq) {
      auto got = serverDevice->Outbound().PopFor(10s);
      ASSERT_TRUE(got) << "packet " << seq << " of " << burst << " never arrived";
      ASSERT_EQ(*got, PacketOf(seq)) << "packet " << seq;
    }
    EXPECT_EQ(recoveries.load(), 0);

    ASSERT_FALSE(device->Close());
    EXPECT_TRUE(IsPumpClosedError(pumped.get()));
    EXPECT_FALSE(conn->Close());
    path->listener->Close();
    (*server)->Stop();
  }
}

}  // namespace
}  // namespace tamrel::transport
