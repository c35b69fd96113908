// The owned session against the simulated Windows host, with a real bridge
// to the test tunnel server on loopback and the wintun stand-in's real TUN
// device, each run in a network namespace of its own.
#include "cmd/tamrel-winclient/connect/owned_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/connect.h"
#include "cmd/tamrel-winclient/connect/owned_session_tuning.h"
#include "cmd/tamrel-winclient/connect/process_values.h"
#include "cmd/tamrel-winclient/connect/session_end_wait.h"
#include "cmd/tamrel-winclient/session/run_state_store.h"
#include "cmd/tamrel-winclient/winnet/network_identity.h"
#include "cmd/tamrel-winclient/winnet/stop_request.h"
#include "platform/testsupport/netns.h"
#include "platform/testsupport/privileged.h"
#include "platform/winhost/testsupport/simulated_host.h"
#include "testpeers/tunnel_server.h"
#include "transport/conn/udp.h"
#include "wintun/adapter.h"

namespace tamrel::winclient {
namespace {

namespace wh = platform::winhost;

const base::Bytes kPSK(32, 0x5C);
constexpr const char* kAdapterName = "Tamrel-TUN";

// Records what the session reports; Connected runs the test's step while
// the session is up, Wait is the console sinks' wait.
class recordingSink final : public sessionSink {
 public:
  std::function<void()> whileConnected;
  std::optional<sessionInfo> connected;
  std::vector<wintun::Stage> stages;
  int disconnecting = 0;

  void AdapterReady(std::string_view) override {}
  void Banner() override {}
  void Connected(const sessionInfo& info) override {
    connected = info;
    if (whileConnected) whileConnected();
  }
  void Connecting(std::string_view) override {}
  void Disconnecting() override { ++disconnecting; }
  void StageLine(wintun::Stage stage) override { stages.push_back(stage); }
  base::Error Wait(bridge::Bridge&, winFailureChannel& failures, winSignalChannel& signals) override {
    return waitForSessionEnd(failures, signals);
  }
};

struct sessionCase {
  std::vector<std::string> routes;
  std::vector<std::string> dns;
  ownedSessionTuning tuning;
};

// One session from the adapter's opening to its end, on a thread inside a
// fresh network namespace.
class OwnedSession : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tamrel-owned-session-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    stateDir_ = pattern;
    previousStateDir_ = winStateDir();
    setWinStateDir(stateDir_.string());
  }
  void TearDown() override {
    setWinStateDir(previousStateDir_);
    std::error_code ignored;
    std::filesystem::remove_all(stateDir_, ignored);
  }

  // Runs the session; body's checks run in the sink's Connected.
  void Run(const sessionCase& c, const std::function<void()>& whileConnected) {
    std::optional<std::string> cannot;
    std::thread([&] {
      cannot = platform::testsupport::EnterPrivateNetworkNamespace();
      if (!cannot) RunInside(c, whileConnected);
    }).join();
    if (cannot) TAMREL_SKIP_PRIVILEGED(*cannot);
  }

  void RunInside(const sessionCase& c, const std::function<void()>& whileConnected) {
    auto server = testpeers::TunnelServer::Start({.psk = kPSK, .virtualIP = base::Addr::V4(10, 66, 0, 2)});
    ASSERT_TRUE(server) << server.error().Message();
    auto socket = transport::ListenUDP(base::AddrPort(base::Addr::V4(127, 0, 0, 1), 0));
    ASSERT_TRUE(socket) << socket.error().Message();
    const std::string at = (*socket)->LocalAddr().String();
    (*server)->Serve(std::shared_ptr<transport::PacketConn>(std::move(*socket)));

    auto bridge = bridge::Connect(at, kPSK, {bridge::WithUserSelected()});
    ASSERT_TRUE(bridge) << bridge.error().Message();
    auto adapter = wintun::OpenAdapter(kAdapterName);
    ASSERT_TRUE(adapter) << adapter.error().Message();
    auto packets = adapter->StartSession(0);
    ASSERT_TRUE(packets) << packets.error().Message();

    // The typical host, its tunnel adapter being the one just opened (as
    // the stand-in registered it, when it does).
    seed_ = wh::testsupport::TypicalHost();
    wh::Adapter& tunnel = seed_.Adapters[1];
    for (const wh::Adapter& registered : host_.Read().Adapters) {
      if (registered.Luid == adapter->LUID()) tunnel = registered;
    }
    tunnel.Luid = adapter->LUID();
    tunnel.MTU = 1500;
    tunnel.EffectiveDNS = {};
    seed_.Registry = {{seed_.Adapters[0].Guid, ""}, {tunnel.Guid, ""}};
    tunnelGuid_ = tunnel.Guid;
    host_.Seed(seed_);

    networkIdentity physical;
    if (!c.routes.empty()) {
      auto identity = currentNetworkIdentity();
      ASSERT_TRUE(identity) << identity.error().Message();
      physical = *identity;
    }

    wintun::Machine machine;
    ASSERT_FALSE(machine.DriverLoaded());
    ASSERT_FALSE(machine.AdapterReady(kAdapterName));
    ASSERT_FALSE(machine.SessionReady());
    Config config;
    config.Server = at;
    config.Routes = c.routes;
    config.DNS = c.dns;
    winDataPlaneDiagnostic diagnostic;
    sink_.whileConnected = whileConnected;
    ownedSessionTuning tuning = c.tuning;
    tuning.ops = [this](winRuntimeOps ops) {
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
    result_ = runOwnedWinSession(
        ownedSessionInputs{
            .config = config,
            .sink = sink_,
            .machine = machine,
            .bridge = *bridge,
            .adapter = std::move(*adapter),
            .session = std::move(*packets),
            .addressCIDR = "10.66.0.2/24",
            .physical = physical,
            .leaseRef = "",
            .deviceRef = "",
            .renewal = std::nullopt,
            .signals = signals_,
            .budget = newAttemptBudget(std::chrono::seconds(60)),
            .diagnostic = diagnostic,
        },
        tuning);
    finalStage_ = machine.Stage();
    (*server)->Stop();
  }

  wh::Adapter TunnelAdapter() const {
    for (const wh::Adapter& a : host_.Read().Adapters) {
      if (a.Guid == tunnelGuid_) return a;
    }
    ADD_FAILURE() << "no tunnel adapter";
    return {};
  }
  // The adapter's static DNS servers; its settings key outlives the adapter.
  std::string TunnelNameServer() const {
    for (const wh::RegistryKey& key : host_.Read().Registry) {
      if (key.Guid == tunnelGuid_) return key.NameServer;
    }
    ADD_FAILURE() << "no settings key of the tunnel adapter";
    return {};
  }
  std::vector<wh::Route> RoutesOn(std::int64_t metric) const {
    std::vector<wh::Route> found;
    for (const wh::Route& r : host_.Read().Routes) {
      if (r.RouteMetric == metric) found.push_back(r);
    }
    return found;
  }
  std::optional<WinRunState> Record() const {
    auto loaded = LoadWinRunState(stateDir_.string());
    EXPECT_TRUE(loaded) << loaded.error().Message();
    return loaded ? *loaded : std::nullopt;
  }

  std::filesystem::path stateDir_;
  std::string previousStateDir_;
  std::string tunnelGuid_;
  wh::testsupport::SimulatedHost host_;
  wh::HostState seed_;
  recordingSink sink_;
  winSignalChannel signals_;
  std::atomic<int> probes_{0};
  std::function<void(const wintun::SetupCommand&)> beforeSetup_;
  base::Error result_;
  wintun::Stage finalStage_ = wintun::StageIdle;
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
