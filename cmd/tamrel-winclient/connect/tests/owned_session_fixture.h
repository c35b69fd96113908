// Test support for one owned session from the adapter's opening to its end:
// a real bridge to the test tunnel server on loopback and the wintun
// stand-in's real TUN device, against the simulated Windows host, all on a
// thread inside a network namespace of its own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge/connect.h"
#include "cmd/tamrel-winclient/connect/owned_session.h"
#include "cmd/tamrel-winclient/connect/owned_session_tuning.h"
#include "cmd/tamrel-winclient/connect/process_values.h"
#include "cmd/tamrel-winclient/connect/session_end_wait.h"
#include "cmd/tamrel-winclient/connect/tests/quiet_sink.h"
#include "cmd/tamrel-winclient/session/run_state_store.h"
#include "cmd/tamrel-winclient/winnet/network_identity.h"
#include "platform/testsupport/netns.h"
#include "platform/testsupport/privileged.h"
#include "platform/winhost/testsupport/simulated_host.h"
#include "testpeers/tunnel_server.h"
#include "transport/conn/udp.h"
#include "wintun/adapter.h"

namespace tamrel::winclient {

namespace wh = platform::winhost;

inline const base::Bytes kOwnedSessionPSK(32, 0x5C);
inline constexpr const char* kOwnedSessionAdapterName = "Tamrel-TUN";

struct ownedSessionCase {
  std::vector<std::string> routes;
  std::vector<std::string> dns = {};
  ownedSessionTuning tuning;
  // Runs with the data-plane diagnostic enabled in the state directory.
  bool diagnostic = false;
};

class OwnedSessionFixture : public ::testing::Test {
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

  // Runs the session to its end and keeps its result; a case sees it
  // running only through the sink.
  void RunSession(const ownedSessionCase& c, sessionSink& sink) {
    std::optional<std::string> cannot;
    std::thread([&] {
      cannot = platform::testsupport::EnterPrivateNetworkNamespace();
      if (!cannot) RunInside(c, sink);
    }).join();
    if (cannot) TAMREL_SKIP_PRIVILEGED(*cannot);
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
  // The session's end left the host as it found it and no record behind.
  void ExpectRestored() {
    EXPECT_EQ(host_.Read().Routes, seed_.Routes);
    auto loaded = LoadWinRunState(stateDir_.string());
    ASSERT_TRUE(loaded) << loaded.error().Message();
    EXPECT_FALSE(*loaded) << "a confirmed restoration leaves no record";
  }
  std::string DiagnosticText() const {
    std::ifstream in(stateDir_ / std::string(winDiagnosticFileName));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path stateDir_;
  wh::testsupport::SimulatedHost host_;
  // The host as the session found it.
  wh::HostState seed_;
  winSignalChannel signals_;
  // Plants the case's own operations over the session's.
  std::function<winRuntimeOps(winRuntimeOps)> plant_;
  base::Error result_;
  // The session's bridge, gone once the last of its owners let it go.
  std::weak_ptr<bridge::Bridge> bridge_;

 private:
  void RunInside(const ownedSessionCase& c, sessionSink& sink) {
    auto server =
        testpeers::TunnelServer::Start({.psk = kOwnedSessionPSK, .virtualIP = base::Addr::V4(10, 66, 0, 2)});
    ASSERT_TRUE(server) << server.error().Message();
    auto socket = transport::ListenUDP(base::AddrPort(base::Addr::V4(127, 0, 0, 1), 0));
    ASSERT_TRUE(socket) << socket.error().Message();
    const std::string at = (*socket)->LocalAddr().String();
    (*server)->Serve(std::shared_ptr<transport::PacketConn>(std::move(*socket)));

    auto bridge = bridge::Connect(at, kOwnedSessionPSK, {bridge::WithUserSelected()});
    ASSERT_TRUE(bridge) << bridge.error().Message();
    bridge_ = *bridge;
    auto adapter = wintun::OpenAdapter(kOwnedSessionAdapterName);
    ASSERT_TRUE(adapter) << adapter.error().Message();
    auto packets = adapter->StartSession(0);
    ASSERT_TRUE(packets) << packets.error().Message();

    SeedHostAround(adapter->LUID());

    networkIdentity physical;
    if (!c.routes.empty()) {
      auto identity = currentNetworkIdentity();
      ASSERT_TRUE(identity) << identity.error().Message();
      physical = *identity;
    }

    winDataPlaneDiagnostic diagnostic;
    if (c.diagnostic) {
      std::ofstream(stateDir_ / std::string(winDiagnosticEnableFileName)) << "";
      diagnostic = openWinDataPlaneDiagnostic(stateDir_.string());
      ASSERT_TRUE(diagnostic.enabled());
      diagnostic.begin(1);
    }

    wintun::Machine machine;
    ASSERT_FALSE(machine.DriverLoaded());
    ASSERT_FALSE(machine.AdapterReady(kOwnedSessionAdapterName));
    ASSERT_FALSE(machine.SessionReady());
    Config config;
    config.Server = at;
    config.Routes = c.routes;
    config.DNS = c.dns;
    ownedSessionTuning tuning = c.tuning;
    tuning.ops = [this](winRuntimeOps ops) {
      if (plant_) return plant_(std::move(ops));
      return ops;
    };
    result_ = runOwnedWinSession(
        ownedSessionInputs{
            .config = config,
            .sink = sink,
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
    (*server)->Stop();
  }

  // The typical host, its tunnel adapter being the one just opened (as the
  // stand-in registered it, when it does).
  void SeedHostAround(std::uint64_t tunnelLuid) {
    seed_ = wh::testsupport::TypicalHost();
    wh::Adapter& tunnel = seed_.Adapters[1];
    for (const wh::Adapter& registered : host_.Read().Adapters) {
      if (registered.Luid == tunnelLuid) tunnel = registered;
    }
    tunnel.Luid = tunnelLuid;
    tunnel.MTU = 1500;
    tunnel.EffectiveDNS = {};
    seed_.Registry = {{seed_.Adapters[0].Guid, ""}, {tunnel.Guid, ""}};
    tunnelGuid_ = tunnel.Guid;
    host_.Seed(seed_);
  }

  std::string previousStateDir_;
  std::string tunnelGuid_;
};

}  // namespace tamrel::winclient
