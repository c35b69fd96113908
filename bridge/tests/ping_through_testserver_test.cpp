// End to end inside a network namespace of the test's own: tamrel-testserver
// runs as a child on loopback, answering ICMP echoes itself; the bridge
// connects to it, is attached to an adapter opened through the adapter
// binding over the stand-in driver library, and the system's ping reaches
// an address behind the server through the tunnel and gets its replies back,
// over UDP and over TCP.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "bridge/connect.h"
#include "platform/testsupport/netns.h"
#include "platform/testsupport/privileged.h"
#include "testpeers/server/tests/server_process.h"
#include "testpeers/server/tests/tunnel_client.h"
#include "wintun/adapter.h"

// Where a build names no stand-in library for this binary, the one the
// platform layer builds in its own folder of the build tree.
#include "platform/testsupport/standin.h"

namespace tamrel::bridge {
namespace {

using platform::testsupport::RunProgram;
using testpeers::server::ListeningAt;
using testpeers::server::ServerProcess;

constexpr const char* kAdapter = "Tamrel-TUN";
constexpr const char* kVIP = "10.66.0.2";
// Behind the server: its echo device answers pings to any address.
constexpr const char* kBehindServer = "10.66.0.1";

// One carrier's whole run, on a thread that has entered the test's
// namespace: the server on that carrier only, so the bridge's ladder comes up
// on it (the rungs before it find nothing listening), then the ping.
void PingThrough(const std::string& carrier) {
  ServerProcess server(
      {"--psk=" + testpeers::server::kPSKHex, "--vip=" + std::string(kVIP), "--" + carrier + "=127.0.0.1:0"}, {});
  ASSERT_TRUE(server.Started());
  const auto at = ListeningAt(server, carrier);
  ASSERT_TRUE(at) << server.Stderr();

  auto bridge = Connect(at->String(), testpeers::server::kPSK, {WithUserSelected()});
  ASSERT_TRUE(bridge) << bridge.error().Message();
  EXPECT_EQ((*bridge)->Stats().Transport, carrier);
  EXPECT_EQ((*bridge)->Stats().VirtualIP.String(), kVIP);

  auto adapter = wintun::OpenAdapter(kAdapter);
  ASSERT_TRUE(adapter) << adapter.error().Message();
  auto session = adapter->StartSession(0);
  ASSERT_TRUE(session) << session.error().Message();
  ASSERT_EQ(RunProgram({"ip", "addr", "add", std::string(kVIP) + "/32", "dev", kAdapter}), 0);
  ASSERT_EQ(RunProgram({"ip", "link", "set", "dev", kAdapter, "up"}), 0);
  ASSERT_EQ(RunProgram({"ip", "route", "add", std::string(kBehindServer) + "/32", "dev", kAdapter}), 0);

  ASSERT_FALSE((*bridge)->Attach(std::shared_ptr<tun::Device>(std::move(*session))));
  EXPECT_EQ((*bridge)->State(), stateRunning);
  const std::uint64_t in = (*bridge)->BytesIn(), out = (*bridge)->BytesOut();
  EXPECT_EQ(RunProgram({"ping", "-q", "-c", "3", "-i", "0.2", "-W", "2", kBehindServer}), 0)
      << "no echo came back through the tunnel";
  EXPECT_GT((*bridge)->BytesOut(), out);
  EXPECT_GT((*bridge)->BytesIn(), in);

  EXPECT_FALSE((*bridge)->Stop());
  EXPECT_EQ((*bridge)->State(), stateStopped);
  EXPECT_FALSE(adapter->Close());
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0) << server.Stderr();
}

TEST(PingThroughTestServerTest, PingFromTheNamespaceCrossesTheTunnelAndBack) {
  if (RunProgram({"sh", "-c", "command -v ping >/dev/null"}) != 0) TAMREL_SKIP_PRIVILEGED("ping is not installed");
  // The stand-in library in a system directory of this test's own, where
  // the binding looks for the driver library.
  platform::testsupport::TempSystemDirectory system(/*with_library=*/true);
  for (const std::string carrier : {"udp", "tcp"}) {
    SCOPED_TRACE(carrier);
    std::optional<std::string> cannot;
    // The namespace is the thread's, and that of the child and the threads
    // it starts; each carrier gets a fresh one.
    std::thread([&] {
      cannot = platform::testsupport::EnterPrivateNetworkNamespace();
      if (!cannot) PingThrough(carrier);
    }).join();
    if (cannot) TAMREL_SKIP_PRIVILEGED(*cannot);
  }
}

}  // namespace
}  // namespace tamrel::bridge
