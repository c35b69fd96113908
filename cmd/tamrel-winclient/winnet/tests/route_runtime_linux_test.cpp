// The route plan of a session against the real main table of a private
// network namespace: a "physical" veth whose gateway lives in a second
// namespace, and another veth standing for the tunnel adapter.
#include <gtest/gtest.h>
#include <net/if.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cmd/tamrel-winclient/winnet/route_plan.h"
#include "cmd/tamrel-winclient/winnet/split_material.h"
#include "cmd/tamrel-winclient/winnet/tests/route_test_host.h"
#include "platform/process.h"
#include "platform/testsupport/netns.h"
#include "platform/testsupport/privileged.h"
#include "platform/winhost/route_table.h"

namespace tamrel::winclient {
namespace {

namespace winhost = platform::winhost;
using namespace routetest;
using platform::testsupport::RunProgram;

constexpr const char* kPhysical = "rtw0";
constexpr const char* kGatewaySide = "rtw1";
constexpr const char* kTunnel = "rtw2";
constexpr const char* kTunnelPeer = "rtw3";
constexpr const char* kGateway = "10.61.0.1";

// The main table as `ip -j -4 route show` gives it.
nlohmann::json mainTable() {
  auto run = platform::RunProcess({"ip", "-j", "-4", "route", "show"});
  EXPECT_TRUE(run.has_value() && run->exitCode == 0);
  if (!run || run->exitCode != 0) return nlohmann::json::array();
  return nlohmann::json::parse(run->output, nullptr, false);
}

class RoutePlanLinuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = platform::testsupport::EnterPrivateNetworkNamespace()) TAMREL_SKIP_PRIVILEGED(*why);
    inNamespace_ = true;
    gatewayNamespace_ = "tamrel-w4-gw-" + std::to_string(getpid());
    ASSERT_EQ(RunProgram({"ip", "netns", "add", gatewayNamespace_}), 0);
    madeGatewayNamespace_ = true;
    ASSERT_EQ(RunProgram({"ip", "link", "add", kPhysical, "type", "veth", "peer", "name", kGatewaySide}), 0);
    ASSERT_EQ(RunProgram({"ip", "link", "set", kGatewaySide, "netns", gatewayNamespace_}), 0);
    ASSERT_EQ(RunProgram({"ip", "netns", "exec", gatewayNamespace_, "ip", "addr", "add", "10.61.0.1/24", "dev",
                          kGatewaySide}),
              0);
    ASSERT_EQ(RunProgram({"ip", "netns", "exec", gatewayNamespace_, "ip", "link", "set", kGatewaySide, "up"}), 0);
    ASSERT_EQ(RunProgram({"ip", "addr", "add", "10.61.0.2/24", "dev", kPhysical}), 0);
    ASSERT_EQ(RunProgram({"ip", "link", "set", kPhysical, "up"}), 0);
    ASSERT_EQ(RunProgram({"ip", "link", "add", kTunnel, "type", "veth", "peer", "name", kTunnelPeer}), 0);
    ASSERT_EQ(RunProgram({"ip", "link", "set", kTunnelPeer, "up"}), 0);
    ASSERT_EQ(RunProgram({"ip", "addr", "add", "10.66.0.2/24", "dev", kTunnel}), 0);
    ASSERT_EQ(RunProgram({"ip", "link", "set", kTunnel, "up"}), 0);
    ASSERT_EQ(RunProgram({"ip", "route", "add", "default", "via", kGateway, "dev", kPhysical}), 0);
    physical_ = if_nametoindex(kPhysical);
    tunnel_ = if_nametoindex(kTunnel);
    ASSERT_NE(physical_, 0);
    ASSERT_NE(tunnel_, 0);

    auto seed = TypicalHost();
    seed.Backend = "linux";
    seed.Routes.clear();
    seed.Adapters[0].Index = physical_;
    seed.Adapters[0].LinuxName = kPhysical;
    seed.Adapters[0].Addresses = {"10.61.0.2/24"};
    seed.Adapters[1].Index = tunnel_;
    seed.Adapters[1].LinuxName = kTunnel;
    seed.Neighbours = {{physical_, kGateway, "00-11-22-33-44-55"}};
    run_.emplace(seed);
    run_->rt.st.AdapterIndex = tunnel_;
    run_->recordNetwork();
  }

  void TearDown() override {
    resetSplitMaterial();
    run_.reset();
    // Outside the namespace these names could be the host's own devices.
    if (inNamespace_) {
      for (const char* device : {kPhysical, kTunnel}) {
        if (if_nametoindex(device) != 0) {
          EXPECT_EQ(RunProgram({"ip", "link", "del", device}), 0);
        }
      }
    }
    if (madeGatewayNamespace_) {
      EXPECT_EQ(RunProgram({"ip", "netns", "del", gatewayNamespace_}), 0);
    }
  }

  std::optional<routeRun> run_;
  bool inNamespace_ = false;
  bool madeGatewayNamespace_ = false;
  std::string gatewayNamespace_;
  std::int64_t physical_ = 0;
  std::int64_t tunnel_ = 0;
};

TEST_F(RoutePlanLinuxTest, TakeoverInTheKernelTableAndBackToItsSnapshot) {
  const nlohmann::json before = mainTable();
  winRoutePlanInputs in;
  in.routes = {"0.0.0.0/0"};
  in.remoteEndpoint = "198.51.100.10:443";
  in.addressCIDR = "10.66.0.2/24";
  in.adapterIndex = tunnel_;
  in.budget = newAttemptBudget(connectAttemptBudget);
  ASSERT_FALSE(planWinSessionRoutes(run_->rt, in));

  struct Want {
    std::string dst, gateway, dev;
  };
  const Want wants[] = {
      {"198.51.100.10", kGateway, kPhysical},
      {"0.0.0.0/1", "", kTunnel},
      {"128.0.0.0/1", "", kTunnel},
  };
  const nlohmann::json during = mainTable();
  for (const auto& want : wants) {
    SCOPED_TRACE(want.dst);
    auto found = std::find_if(during.begin(), during.end(), [&](const nlohmann::json& route) {
      return route.value("dst", "") == want.dst && route.value("dev", "") == want.dev &&
             route.value("gateway", "") == want.gateway;
    });
    ASSERT_NE(found, during.end()) << during.dump();
    EXPECT_EQ(found->value("metric", 0), kMetric);
    EXPECT_EQ(found->value("protocol", nlohmann::json()).dump(),
              nlohmann::json(std::to_string(winhost::kNetMgmtLinuxProtocol)).dump());
  }
  // The kernel now sends a tunnelled destination to the tunnel device and
  // the server past it.
  auto viaTunnel = platform::RunProcess({"ip", "-4", "route", "get", "8.8.8.8"});
  ASSERT_TRUE(viaTunnel && viaTunnel->exitCode == 0);
  EXPECT_NE(viaTunnel->output.find(std::string("dev ") + kTunnel), std::string::npos) << viaTunnel->output;
  auto server = platform::RunProcess({"ip", "-4", "route", "get", "198.51.100.10"});
  ASSERT_TRUE(server && server->exitCode == 0);
  EXPECT_NE(server->output.find(std::string("via ") + kGateway + " dev " + kPhysical), std::string::npos)
      << server->output;

  ASSERT_FALSE(run_->rt.removeRoutes(run_->rt.st.OwnedRoutes));
  EXPECT_TRUE(run_->rt.st.OwnedRoutes.empty());
  EXPECT_EQ(mainTable(), before);
}

}  // namespace
}  // namespace tamrel::winclient
