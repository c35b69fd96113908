// The handshake against a test server whose reply comes later than the hello
// resend interval, as over a long or congested path, on the UDP socket and
// behind the stream carriers' listeners; the tunnel must then carry echoes.
#include <chrono>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "base/bytes.h"
#include "testpeers/carriers.h"
#include "testpeers/tunnel_server.h"
#include "transport/client.h"
#include "transport/conn/udp.h"

namespace tamrel::transport {
namespace {

using namespace std::chrono_literals;

const base::Bytes kPSK(32, 0x42);
// Beyond the resend interval, so that a client resending the hello has sent
// it twice before the first reply arrives.
constexpr auto kReplyDelay = 400ms;
static_assert(kReplyDelay > helloResendInterval);
constexpr int kEchoes = 100;
// Payloads in flight: few enough that no cell waits in QUIC's paced writer
// (up to 5 ms a cell) long enough to be dropped as stale.
constexpr int kWindow = 20;

base::Bytes PayloadOf(int seq) {
  base::Bytes payload(300, static_cast<std::uint8_t>(seq));
  base::PutUint32(payload.data(), static_cast<std::uint32_t>(seq));
  return payload;
}

base::Result<testpeers::CarrierPath> UDPPath(testpeers::TunnelServer& server) {
  auto server_conn = ListenUDP(testpeers::carrierLoopback);
  if (!server_conn) return base::Fail(server_conn.error());
  base::AddrPort at = (*server_conn)->LocalAddr();
  server.Serve(std::move(*server_conn));
  auto conn = ListenUDP(testpeers::carrierLoopback);
  if (!conn) return base::Fail(conn.error());
  return testpeers::CarrierPath{std::move(*conn), at, nullptr};
}

struct SlowReplyCase {
  const char* carrier;
  // The stream carriers cannot lose the hello, so it goes once; over UDP it
  // is resent while the reply is on its way.
  bool resends;
};

void PrintTo(const SlowReplyCase& c, std::ostream* out) { *out << c.carrier; }

class SlowReplyTest : public ::testing::TestWithParam<SlowReplyCase> {};

TEST_P(SlowReplyTest, TunnelCarriesEchoes) {
  const SlowReplyCase& c = GetParam();
  auto server = testpeers::TunnelServer::Start({.psk = kPSK, .replyDelay = kReplyDelay});
  ASSERT_TRUE(server) << server.error().Message();
  auto path = std::string_view(c.carrier) == "udp" ? UDPPath(**server) : testpeers::DialThroughCarrier(**server, c.carrier);
  ASSERT_TRUE(path) << path.error().Message();

  Client client = NewClient(kPSK).value();
  client.SetHandshakeTimeout(5s);
  auto tunnel = client.Handshake(path->conn, path->remote);
  ASSERT_TRUE(tunnel) << tunnel.error().Message();

  base::Bytes buffer(maxFrameSize);
  ASSERT_FALSE(path->conn->SetReadDeadline(std::chrono::steady_clock::now() + 10s));
  for (int first = 0; first < kEchoes; first += kWindow) {
    for (int seq = first; seq < first + kWindow; ++seq) ASSERT_FALSE((*tunnel)->Send(PayloadOf(seq)));
    for (int seq = first; seq < first + kWindow; ++seq) {
      auto got = (*tunnel)->ReadPayload(buffer);
      ASSERT_TRUE(got) << got.error().Message() << " at echo " << seq;
      ASSERT_EQ(got->payload, PayloadOf(seq));
    }
  }
  if (c.resends) {
    EXPECT_GE((*server)->HellosSeen(), 2);
  } else {
    EXPECT_EQ((*server)->HellosSeen(), 1);
  }

  EXPECT_FALSE(path->conn->Close());
  if (path->listener) path->listener->Close();
  (*server)->Stop();
}

INSTANTIATE_TEST_SUITE_P(ClientHandshake, SlowReplyTest,
                         ::testing::Values(SlowReplyCase{"udp", true}, SlowReplyCase{"tcp", false},
                                           SlowReplyCase{"quic", false}),
                         [](const auto& info) { return std::string(info.param.carrier); });

}  // namespace
}  // namespace tamrel::transport
