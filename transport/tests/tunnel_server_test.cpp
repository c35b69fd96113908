// The test tunnel server as a client sees it, over real loopback sockets:
// the IP configuration it sends after the reply and that ParseIPConfig
// reads, the pump keeping those off the device, identity messages recorded
// and never answered, muted echoes, bursts echoed whole and in order, and one
// stream port serving both TLS and plain cells.
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "testpeers/carriers.h"
#include "testpeers/control_messages.h"
#include "testpeers/stream_listener.h"
#include "testpeers/tunnel_server.h"
#include "transport/cells/cell_conn.h"
#include "transport/client.h"
#include "transport/conn/udp.h"
#include "transport/pump.h"
#include "tun/testsupport/memory_device.h"

namespace tamrel::transport {
namespace {

using namespace std::chrono_literals;

const base::AddrPort kLoopback(base::Addr::V4(127, 0, 0, 1), 0);
const base::Bytes kPSK(32, 0x42);
const base::Addr kVIP = base::Addr::V4(10, 66, 0, 2);

base::Bytes Text(std::string_view text) { return base::Bytes(text.begin(), text.end()); }

// An IPv4 packet as far as anything here looks: version 4, then filler.
base::Bytes Packet(std::uint8_t fill) {
  base::Bytes packet(60, fill);
  packet[0] = 0x45;
  return packet;
}

// The identity message laid out byte by byte: type, user ID, user name and
// client type separated by 0x00, and the lease reference only when there is one.
base::Bytes Identity(std::string_view user, std::string_view name, std::string_view type, std::string_view lease) {
  base::Bytes message{0x02};
  auto append = [&](std::string_view field) { message.insert(message.end(), field.begin(), field.end()); };
  append(user);
  message.push_back(0x00);
  append(name);
  message.push_back(0x00);
  append(type);
  if (!lease.empty()) {
    message.push_back(0x00);
    append(lease);
  }
  return message;
}

// A test tunnel server, a carrier to it ("udp" or a stream carrier's name)
// and the client's tunnel over it.
struct Session {
  Session(testpeers::TunnelServerOptions options, std::string_view carrier) {
    options.psk = kPSK;
    server = testpeers::TunnelServer::Start(std::move(options)).value();
    if (carrier == "udp") {
      std::shared_ptr<UDPConn> served = ListenUDP(kLoopback).value();
      remote = served->LocalAddr();
      server->Serve(served);
      conn = ListenUDP(kLoopback).value();
    } else {
      auto path = testpeers::DialThroughCarrier(*server, carrier).value();
      conn = path.conn;
      remote = path.remote;
      listener = std::move(path.listener);
    }
    tunnel = NewClient(kPSK).value().Handshake(conn, remote).value();
  }
  ~Session() {
    base::IgnoreError(conn->Close(), "a test may have closed it to end its pump");
    server->Stop();
    if (listener) listener->Close();
  }

  base::Bytes Read() {
    std::vector<std::uint8_t> buffer(65536);
    auto read = tunnel->ReadPayload(buffer);
    EXPECT_TRUE(read) << read.error().Message();
    return read ? read->payload : base::Bytes{};
  }

  // Until the server has opened n payloads: what it does with a payload is
  // done before it reads the next, so everything sent before them is handled.
  void AwaitServerOpened(std::uint64_t n) const {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (server->PayloadsReceived() < n && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_GE(server->PayloadsReceived(), n);
  }

  std::unique_ptr<testpeers::TunnelServer> server;
  std::unique_ptr<testpeers::CarrierListener> listener;
  std::shared_ptr<PacketConn> conn;
  base::AddrPort remote;
  std::shared_ptr<Tunnel> tunnel;
};

TEST(ParseIPConfigTest, FiveBytesLedByTheTypeOnly) {
  struct Case {
    const char* name;
    base::Bytes payload;
    std::optional<base::Addr> vip;
  };
  const Case cases[] = {
      {"the message", {0x01, 0x0A, 0x42, 0x00, 0x02}, kVIP},
      {"all zero address", {0x01, 0x00, 0x00, 0x00, 0x00}, base::Addr::V4(0, 0, 0, 0)},
      {"echo", {}, std::nullopt},
      {"four bytes", {0x01, 0x0A, 0x42, 0x00}, std::nullopt},
      {"six bytes", {0x01, 0x0A, 0x42, 0x00, 0x02, 0x00}, std::nullopt},
      {"other type", {0x02, 0x0A, 0x42, 0x00, 0x02}, std::nullopt},
      {"IPv4 packet start", {0x45, 0x00, 0x00, 0x05, 0x00}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseIPConfig(c.payload), c.vip) << c.name;
  }
  EXPECT_EQ(testpeers::IPConfigMessage(kVIP), (base::Bytes{0x01, 0x0A, 0x42, 0x00, 0x02}));
}

TEST(TunnelServerIdentityTest, FieldsAndForm) {
  struct Case {
    const char* name;
    base::Bytes payload;
    std::string user, userName, type, lease;
    bool wellFormed;
  };
  auto with_trailing_separator = Identity("u1", "Alice", "windows", "");
  with_trailing_separator.push_back(0x00);
  const Case cases[] = {
      {"no lease", Identity("u1", "Alice", "windows", ""), "u1", "Alice", "windows", "", true},
      {"one-byte lease", Identity("u1", "Alice", "windows", "L"), "u1", "Alice", "windows", "L", true},
      {"empty user name", Identity("dev7", "", "windows", "lease-1"), "dev7", "", "windows", "lease-1", true},
      {"lease keeps later zeros", Identity("u", "n", "t", std::string_view("a\0b", 3)), "u", "n", "t",
       std::string("a\0b", 3), true},
      {"client type missing", {0x02, 'u', '1', 0x00, 'A'}, "u1", "A", "", "", false},
      {"type byte alone", {0x02}, "", "", "", "", false},
      {"separator before an empty lease", with_trailing_separator, "u1", "Alice", "windows", "", false},
  };
  for (const Case& c : cases) {
    auto parsed = testpeers::ParseIdentityMessage(c.payload);
    ASSERT_TRUE(parsed) << c.name;
    EXPECT_EQ(parsed->userId, c.user) << c.name;
    EXPECT_EQ(parsed->userName, c.userName) << c.name;
    EXPECT_EQ(parsed->clientType, c.type) << c.name;
    EXPECT_EQ(parsed->leaseRef, c.lease) << c.name;
    EXPECT_EQ(parsed->wellFormed, c.wellFormed) << c.name;
    EXPECT_EQ(parsed->raw, c.payload) << c.name;
  }
  EXPECT_EQ(Identity("u1", "Alice", "windows", "").size(), 17u);
  EXPECT_EQ(Identity("u1", "Alice", "windows", "L").size(), 19u);
  EXPECT_FALSE(testpeers::ParseIdentityMessage(Packet(1)));
  EXPECT_FALSE(testpeers::ParseIdentityMessage(base::Bytes{}));
}

TEST(TunnelServerTest, RefusesAVirtualIPThatIsNotIPv4) {
  auto server = testpeers::TunnelServer::Start({.psk = kPSK, .virtualIP = base::ParseAddr("fd00::2").value()});
  ASSERT_FALSE(server);
  EXPECT_EQ(server.error().Message(), "tamrel/testing: the virtual IP must be an IPv4 address");
}

// The configuration follows the reply as the session's first payloads, as
// often as asked; then the server answers a heartbeat. None by default.
TEST(TunnelServerTest, IPConfigurationAfterTheReply) {
  struct Case {
    const char* carrier;
    std::optional<base::Addr> vip;
    int sends;
  };
  const Case cases[] = {
      {"udp", std::nullopt, 1}, {"udp", kVIP, 1}, {"udp", kVIP, 3}, {"tcp", kVIP, 2}, {"tls", kVIP, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.carrier) + " x" + std::to_string(c.sends));
    Session s({.virtualIP = c.vip, .virtualIPSends = c.sends}, c.carrier);
    ASSERT_FALSE(s.tunnel->SendHeartbeat());
    for (int i = 0; c.vip && i < c.sends; ++i) EXPECT_EQ(ParseIPConfig(s.Read()), c.vip) << "send " << i;
    EXPECT_EQ(s.Read(), base::Bytes{});
    EXPECT_TRUE(s.tunnel->PeerEchoSeen());
  }
}

TEST(TunnelServerTest, PumpKeepsConfigurationsOffTheDevice) {
  auto server_device = tun::NewMemoryDevice();
  auto client_device = tun::NewMemoryDevice();
  Session configured({.virtualIP = kVIP, .virtualIPSends = 3, .device = server_device}, "udp");

  Pump pump;
  auto result = std::async(std::launch::async, [&] { return pump.PumpWithRecovery(client_device, configured.tunnel); });
  server_device->Inbound().Push(Packet(1));
  EXPECT_EQ(client_device->Outbound().PopFor(5s), Packet(1));
  ASSERT_FALSE(configured.server->SendPayload(testpeers::IPConfigMessage(kVIP)));
  server_device->Inbound().Push(Packet(2));
  EXPECT_EQ(client_device->Outbound().PopFor(5s), Packet(2));
  EXPECT_EQ(client_device->Outbound().Size(), 0u);

  EXPECT_FALSE(client_device->Close());
  EXPECT_TRUE(IsPumpClosedError(result.get()));
  EXPECT_FALSE(configured.conn->Close());
  pump.Join();
  EXPECT_EQ(configured.tunnel->BytesIn(), 2 * Packet(1).size());
}

// The identity is recorded under the session it came in and neither echoed
// nor written to the device: the next thing back answers what followed it.
TEST(TunnelServerTest, IdentityIsRecordedNotAnswered) {
  for (bool with_device : {false, true}) {
    SCOPED_TRACE(with_device ? "device" : "echo");
    auto server_device = with_device ? tun::NewMemoryDevice() : nullptr;
    Session s({.device = server_device}, "udp");
    const base::Bytes identity = Identity("u1", "Alice", "windows", "lease-9");
    ASSERT_FALSE(s.tunnel->Send(identity));
    ASSERT_FALSE(s.tunnel->Send(with_device ? Packet(3) : Text("after")));
    if (with_device) {
      EXPECT_EQ(server_device->Outbound().PopFor(5s), Packet(3));
      EXPECT_EQ(server_device->Outbound().Size(), 0u);
    } else {
      EXPECT_EQ(s.Read(), Text("after"));
    }
    ASSERT_FALSE(s.tunnel->SendHeartbeat());
    EXPECT_EQ(s.Read(), base::Bytes{});

    auto seen = s.server->Identities();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].sessionId, s.tunnel->Session().ID());
    EXPECT_EQ(seen[0].userId, "u1");
    EXPECT_EQ(seen[0].userName, "Alice");
    EXPECT_EQ(seen[0].clientType, "windows");
    EXPECT_EQ(seen[0].leaseRef, "lease-9");
    EXPECT_TRUE(seen[0].wellFormed);
    EXPECT_EQ(seen[0].raw, identity);
  }
}

// Muted, the server answers neither heartbeats nor (without a device)
// payloads, but still sends what it sends on its own; unmuted it answers again.
TEST(TunnelServerTest, MutedEchoes) {
  for (bool with_device : {false, true}) {
    SCOPED_TRACE(with_device ? "device" : "echo");
    auto server_device = with_device ? tun::NewMemoryDevice() : nullptr;
    Session s({.muteEchoes = true, .device = server_device}, "udp");
    ASSERT_FALSE(s.tunnel->SendHeartbeat());
    ASSERT_FALSE(s.tunnel->Send(Packet(4)));
    s.AwaitServerOpened(2);
    if (with_device) {
      EXPECT_EQ(server_device->Outbound().PopFor(5s), Packet(4));
    }
    ASSERT_FALSE(s.server->SendPayload(Text("unprompted")));
    EXPECT_EQ(s.Read(), Text("unprompted"));
    EXPECT_FALSE(s.tunnel->PeerEchoSeen());

    s.server->SetEchoMuted(false);
    ASSERT_FALSE(s.tunnel->SendHeartbeat());
    EXPECT_EQ(s.Read(), base::Bytes{});
    EXPECT_TRUE(s.tunnel->PeerEchoSeen());
    s.server->SetEchoMuted(true);
    ASSERT_FALSE(s.tunnel->SendHeartbeat());
    s.AwaitServerOpened(4);
    ASSERT_FALSE(s.server->SendPayload(Text("again")));
    EXPECT_EQ(s.Read(), Text("again"));
  }
}

// Payloads sent faster than the server reads them reach it many to a read;
// every echo comes back whole and in the order sent, whatever the sizes
// around it.
TEST(TunnelServerTest, EchoesABurstWholeAndInOrder) {
  // A burst fits the sockets' default buffers, so loopback loses none.
  constexpr int kBurst = 32;
  constexpr int kBursts = 10;
  const std::size_t sizes[] = {1400, 60, 1, 2049, 9000, 1400, 1400, 700};
  auto payload = [&](int i) {
    base::Bytes p(sizes[i % std::size(sizes)], static_cast<std::uint8_t>(i));
    p[0] = static_cast<std::uint8_t>(i >> 8);
    return p;
  };
  for (std::string_view carrier : {"udp", "tcp"}) {
    SCOPED_TRACE(carrier);
    Session s({}, carrier);
    for (int first = 0; first < kBurst * kBursts; first += kBurst) {
      for (int i = first; i < first + kBurst; ++i) ASSERT_FALSE(s.tunnel->Send(payload(i))) << i;
      for (int i = first; i < first + kBurst; ++i) ASSERT_EQ(s.Read(), payload(i)) << i;
    }
  }
}

// One port: the TLS carrier's browser-like client gets TLS, the plain TCP
// carrier's client plain cells, each into a tunnel session of its own.
TEST(TunnelServerListenerTest, ServesTLSAndPlainCellsOnOnePort) {
  auto server = testpeers::TunnelServer::Start({.psk = kPSK}).value();
  auto tls = testpeers::CarrierServerTLS();
  ASSERT_TRUE(tls) << tls.error().Message();
  auto listener = testpeers::StreamListener::Listen(kLoopback, {.tls = *tls, .plainToo = true}).value();
  listener->ServeTunnel(*server, testpeers::Carrier("tcp").cells);
  const base::AddrPort at = listener->Addr();

  for (const char* carrier : {"tls", "tcp", "tls"}) {
    SCOPED_TRACE(carrier);
    const testpeers::CarrierSetup& setup = testpeers::Carrier(carrier);
    auto stream = setup.dial(at);
    ASSERT_TRUE(stream) << stream.error().Message();
    std::shared_ptr<PacketConn> conn = NewCellConnWithOptions(std::move(*stream), setup.cells);
    auto tunnel = NewClient(kPSK).value().Handshake(conn, at);
    ASSERT_TRUE(tunnel) << tunnel.error().Message();
    ASSERT_FALSE((*tunnel)->Send(Text(carrier)));
    std::vector<std::uint8_t> buffer(65536);
    auto echo = (*tunnel)->ReadPayload(buffer);
    ASSERT_TRUE(echo) << echo.error().Message();
    EXPECT_EQ(echo->payload, Text(carrier));
    EXPECT_FALSE(conn->Close());
  }
  EXPECT_EQ(server->HellosSeen(), 3);
  server->Stop();
  listener->Close();
}

TEST(TunnelServerListenerTest, PlainTooNeedsTLS) {
  auto listener = testpeers::StreamListener::Listen(kLoopback, {.tls = std::nullopt, .plainToo = true});
  ASSERT_FALSE(listener);
  EXPECT_EQ(listener.error().Message(), "tamrel/testing: a listener serving plain streams too needs TLS options");
}

}  // namespace
}  // namespace tamrel::transport
