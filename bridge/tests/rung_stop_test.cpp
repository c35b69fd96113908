// A session's stop ends a redial in flight through the session's dial
// context, here a TLS carrier whose server accepts and never answers.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "bridge/rungs.h"
#include "bridge/tests/ladder_fixture.h"
#include "transport/conn/tcp.h"

namespace tamrel::bridge::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kStopBound = 100ms;

TEST_F(LadderTest, StopEndsARedialInFlightAtOnce) {
  auto bridge = Connect(loopbackAddress(serveUDP()), kPSK);
  ASSERT_TRUE(bridge) << bridge.error().Message();
  auto silent = transport::ListenTCP(base::AddrPort(kLoopback, 0));
  ASSERT_TRUE(silent) << silent.error().Message();
  const int silentPort = (*silent)->Addr().Port();
  (*bridge)->setRedialTransport([silentPort](const base::Context& ctx) {
    return buildTLSTransport(ctx, loopbackAddress(0), silentPort, {});
  });

  base::Result<packetTransport> redialed = base::Fail(base::NewError("not run"));
  std::chrono::steady_clock::time_point dialEnded;
  std::jthread redial([&] {
    redialed = (*bridge)->redialFn()((*bridge)->dialContext());
    dialEnded = std::chrono::steady_clock::now();
  });
  // The client hello's first byte: the dial now waits in the TLS handshake.
  ASSERT_TRUE((*silent)->SetDeadline(std::chrono::steady_clock::now() + 5s).ok());
  auto accepted = (*silent)->Accept();
  ASSERT_TRUE(accepted) << accepted.error().Message();
  std::uint8_t first = 0;
  ASSERT_TRUE((*accepted)->SetReadDeadline(std::chrono::steady_clock::now() + 5s).ok());
  ASSERT_TRUE((*accepted)->Read({&first, 1}));
  EXPECT_EQ(first, testpeers::tlsHandshakeRecordType);

  const auto stopAt = std::chrono::steady_clock::now();
  EXPECT_TRUE((*bridge)->Stop().ok());
  const auto stopped = std::chrono::steady_clock::now();
  redial.join();

  EXPECT_LT(stopped - stopAt, kStopBound);
  EXPECT_LT(dialEnded - stopped, kStopBound);
  EXPECT_EQ((*bridge)->State(), stateStopped);
  ASSERT_FALSE(redialed);
  EXPECT_TRUE(base::Is(redialed.error(), base::ErrCanceled)) << redialed.error().Message();
}

}  // namespace
}  // namespace tamrel::bridge::testing
