// The owned session against the simulated Windows host, with a real bridge
// to the test tunnel server on loopback and the wintun stand-in's real TUN
// device, each run in a network namespace of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cmd/tamrel-winclient/connect/tests/owned_session_fixture.h"
#include "cmd/tamrel-winclient/winnet/stop_request.h"

namespace tamrel::winclient {
namespace {

// Records what the session reports; Connected runs the test's step while
// the session is up.
class recordingSink final : public quietSink {
 public:
  std::function<void()> whileConnected;
  std::optional<sessionInfo> connected;
  std::vector<wintun::Stage> stages;
  int disconnecting = 0;

  void Connected(const sessionInfo& info) override {
    connected = info;
    if (whileConnected) whileConnected();
  }
  void Disconnecting() override { ++disconnecting; }
  void StageLine(wintun::Stage stage) override { stages.push_back(stage); }
};

// Counts the session's network probes and lets a case step in before each
// set-up command.
class OwnedSession : public OwnedSessionFixture {
 protected:
  OwnedSession() {
    plant_ = [this](winRuntimeOps ops) {
      ops.network = [this, probe = ops.network] {
        ++probes_;
        return probe();
      };
      ops.setup = [this, setup = ops.setup](const wintun::SetupCommand& command) {
        if (beforeSetup_) beforeSetup_(command);
        return setup(command);
      };
      return ops;
    };
  }

  // Runs the session; the case's checks run in the sink's Connected.
  void Run(const ownedSessionCase& c, const std::function<void()>& whileConnected) {
    sink_.whileConnected = whileConnected;
    RunSession(c, sink_);
  }

  recordingSink sink_;
  std::atomic<int> probes_{0};
  std::function<void(const wintun::SetupCommand&)> beforeSetup_;
};

TEST_F(OwnedSession, WithoutRoutesOnlyAddressMTUAndDNSAndNoProbe) {
  Run({.routes = {}, .dns = {"1.1.1.1"}, .tuning = {}}, [&] {
    const wh::Adapter tunnel = TunnelAdapter();
    EXPECT_EQ(tunnel.MTU, 1151);
    EXPECT_EQ(tunnel.EffectiveDNS, std::vector<std::string>{"1.1.1.1"});
    EXPECT_EQ(TunnelNameServer(), "1.1.1.1");
    EXPECT_EQ(host_.Read().Routes, seed_.Routes) << "no route without configured routes";
    auto record = Record();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->State, "running");
    EXPECT_TRUE(record->DNSChanged);
    EXPECT_EQ(record->MTU, 1151);
    signals_.offer(SIGINT);
  });
  if (HasFatalFailure() || IsSkipped()) return;
  EXPECT_FALSE(result_) << result_.Message();
  EXPECT_EQ(probes_.load(), 0) << "nothing to pin, nothing to probe";
  ASSERT_TRUE(sink_.connected);
  EXPECT_EQ(sink_.connected->Stage, wintun::StageRunning);
  EXPECT_EQ(sink_.disconnecting, 1);
  EXPECT_EQ(sink_.stages, std::vector<wintun::Stage>{wintun::StageStopped});
  EXPECT_EQ(TunnelNameServer(), "") << "DNS restored";
  EXPECT_FALSE(Record()) << "a confirmed restoration leaves no record";
}

TEST_F(OwnedSession, DefaultRouteIsPinnedAndHalvedUntilAStopFileEndsTheRun) {
  ownedSessionTuning fast;
  fast.tick = std::chrono::milliseconds(10);
  std::int64_t metric = 0;
  Run({.routes = {"0.0.0.0/0"}, .dns = {"1.1.1.1"}, .tuning = fast}, [&] {
    auto record = Record();
    ASSERT_TRUE(record);
    ASSERT_FALSE(record->OwnedRoutes.empty());
    metric = record->OwnedRoutes.front().Metric;
    // Besides the pin and the halves, only the split rules' exemption
    // routes, all through the physical gateway.
    std::vector<std::string> onAdapter, viaGateway;
    for (const wh::Route& r : RoutesOn(metric)) {
      (r.NextHop == "0.0.0.0" ? onAdapter : viaGateway).push_back(r.DestinationPrefix);
      EXPECT_EQ(r.InterfaceIndex, r.NextHop == "0.0.0.0" ? TunnelAdapter().Index : 12) << r.DestinationPrefix;
    }
    std::sort(onAdapter.begin(), onAdapter.end());
    EXPECT_EQ(onAdapter, (std::vector<std::string>{"0.0.0.0/1", "128.0.0.0/1"}));
    EXPECT_NE(std::find(viaGateway.begin(), viaGateway.end(), "127.0.0.1/32"), viaGateway.end())
        << "the outer endpoint is pinned";
    auto stopFile = stopRequestPath(stateDir_.string(), record->OwnerToken);
    ASSERT_TRUE(stopFile);
    std::ofstream(*stopFile) << "";
  });
  if (HasFatalFailure() || IsSkipped()) return;
  EXPECT_FALSE(result_) << result_.Message();
  EXPECT_GT(probes_.load(), 0);
  EXPECT_EQ(sink_.stages, std::vector<wintun::Stage>{wintun::StageStopped});
  EXPECT_TRUE(RoutesOn(metric).empty()) << "owned routes removed";
  EXPECT_EQ(host_.Read().Routes, seed_.Routes);
  EXPECT_FALSE(Record());
}

TEST_F(OwnedSession, InterruptDuringTheDNSCommandsStillRestoresDNS) {
  beforeSetup_ = [&](const wintun::SetupCommand& command) {
    std::string joined;
    for (const std::string& arg : command.Args) joined += arg + " ";
    if (joined.find("dnsservers") != std::string::npos) signals_.offer(SIGINT);
  };
  Run({.routes = {}, .dns = {"1.1.1.1", "8.8.8.8"}, .tuning = {}}, [] {});
  if (HasFatalFailure() || IsSkipped()) return;
  EXPECT_FALSE(result_) << result_.Message();
  EXPECT_FALSE(sink_.connected) << "the run ended before it was up";
  EXPECT_EQ(TunnelNameServer(), "") << "DNS restored";
  EXPECT_FALSE(Record());
}

}  // namespace
}  // namespace tamrel::winclient
