// The binding over a real TUN device, inside a network namespace of the
// test's own: the adapter is created through the stand-in library, given an
// address, and a ping from the namespace is answered through the Session.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/testsupport/icmp.h"
#include "platform/testsupport/netns.h"
#include "platform/testsupport/privileged.h"
#include "tun/errors.h"
#include "wintun/adapter.h"
#include "wintun/tests/standin_environment.h"

namespace tamrel::wintun {
namespace {

using namespace std::chrono_literals;
using platform::testsupport::RunProgram;
using Clock = std::chrono::steady_clock;

constexpr platform::testsupport::IPv4 kPeer = {10, 66, 0, 9};

class TunNamespaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = platform::testsupport::EnterPrivateNetworkNamespace()) TAMREL_SKIP_PRIVILEGED(*why);
    StandIn().Reset();
    StandIn().UseBackend(platform::wintun_standin::Backend::kTun);
  }
};

// Answers every echo request to kPeer until the session closes; gives the
// number answered and when the final Read returned.
struct EchoResult {
  int answered = 0;
  Clock::time_point ended;
  base::Error end;
};

EchoResult answerPings(Session& session) {
  EchoResult result;
  std::vector<std::uint8_t> buffer(2048);
  for (;;) {
    auto n = session.Read(buffer);
    if (!n) {
      result.ended = Clock::now();
      result.end = n.error();
      return result;
    }
    std::span<const std::uint8_t> packet(buffer.data(), *n);
    if (platform::testsupport::IcmpType(packet) != platform::testsupport::kIcmpEchoRequest ||
        platform::testsupport::Destination(packet) != kPeer) {
      continue;  // router solicitations and the like
    }
    auto reply = platform::testsupport::Reflect(packet, platform::testsupport::kIcmpEchoReply);
    if (session.Write(reply)) ++result.answered;
  }
}

TEST_F(TunNamespaceTest, PingIsAnsweredThroughTheSessionAndCloseWakesTheReader) {
  auto adapter = OpenAdapter("Tamrel-TUN");
  ASSERT_TRUE(adapter) << adapter.error().Message();
  EXPECT_EQ(StandIn().GetCalls().createAdapter, 1);
  EXPECT_EQ(adapter->LUID(), if_nametoindex("Tamrel-TUN"));
  auto session = adapter->StartSession(0);
  ASSERT_TRUE(session) << session.error().Message();

  ASSERT_EQ(RunProgram({"ip", "addr", "add", "10.66.0.2/24", "dev", "Tamrel-TUN"}), 0);
  ASSERT_EQ(RunProgram({"ip", "link", "set", "dev", "Tamrel-TUN", "up"}), 0);

  auto echo = std::async(std::launch::async, [&] { return answerPings(**session); });
  EXPECT_EQ(RunProgram({"ping", "-q", "-c1", "-W1", "10.66.0.9"}), 0) << "the ping was not answered";

  // The reader is waiting for the next packet now.
  std::this_thread::sleep_for(20ms);
  const auto closed_at = Clock::now();
  EXPECT_FALSE((*session)->Close());
  EchoResult result = echo.get();
  EXPECT_EQ(result.answered, 1);
  EXPECT_EQ(result.end, tun::ErrFileClosed);
  EXPECT_LT(result.ended - closed_at, 10ms);

  std::uint8_t buffer[64];
  auto read = (*session)->Read(buffer);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), tun::ErrFileClosed);
  auto write = (*session)->Write(buffer);
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error(), tun::ErrFileClosed);
  EXPECT_FALSE((*session)->Close());
}

TEST_F(TunNamespaceTest, AnAdapterACrashLeftIsOpenedNotCreatedAgain) {
  // The creator ends without closing it, as a crash would.
  const pid_t creator = fork();
  if (creator == 0) _exit(OpenAdapter("Tamrel-TUN") ? 0 : 1);
  int status = -1;
  ASSERT_EQ(waitpid(creator, &status, 0), creator);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const unsigned left = if_nametoindex("Tamrel-TUN");
  ASSERT_NE(left, 0u);

  auto again = OpenAdapter("Tamrel-TUN");
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(again->LUID(), left);
  auto calls = StandIn().GetCalls();
  EXPECT_EQ(calls.createAdapter, 0);
  EXPECT_EQ(calls.openAdapter, 1);
  ASSERT_FALSE(again->Close());
  EXPECT_NE(if_nametoindex("Tamrel-TUN"), 0u) << "an adapter only opened stays after its close";
}

TEST_F(TunNamespaceTest, ClosingACreatedAdapterRemovesIt) {
  auto created = OpenAdapter("Tamrel-TUN");
  ASSERT_TRUE(created) << created.error().Message();
  EXPECT_EQ(StandIn().GetCalls().createAdapter, 1);
  ASSERT_FALSE(created->Close());
  EXPECT_EQ(if_nametoindex("Tamrel-TUN"), 0u);
}

}  // namespace
}  // namespace tamrel::wintun
