#include "cmd/tamrel-winclient/winnet/route_plan.h"

#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/clientcore/classified_error.h"
#include "cmd/tamrel-winclient/winnet/split_material.h"
#include "cmd/tamrel-winclient/winnet/tests/route_test_host.h"
#include "splitrule/controller.h"

namespace tamrel::winclient {
namespace {

using namespace routetest;

ownedWinRoute onTunnel(std::string prefix) { return {std::move(prefix), "0.0.0.0", kTunnelIndex, kMetric}; }
const ownedWinRoute kPin{"203.0.113.7/32", "192.168.1.1", kPhysicalIndex, kMetric};

winRoutePlanInputs inputs(std::vector<std::string> routes, std::string server = "203.0.113.7:443") {
  winRoutePlanInputs in;
  in.routes = std::move(routes);
  in.remoteEndpoint = std::move(server);
  in.addressCIDR = "10.66.0.2/24";
  in.adapterIndex = kTunnelIndex;
  in.budget = newAttemptBudget(connectAttemptBudget);
  return in;
}

class RoutePlanTest : public ::testing::Test {
 protected:
  void TearDown() override { resetSplitMaterial(); }
};

TEST_F(RoutePlanTest, PlansAddedAndRecorded) {
  struct Case {
    std::string name;
    winRoutePlanInputs in;
    std::vector<ownedWinRoute> owned;
    std::vector<std::string> routes;
    bool pinned;
  };
  auto withTargets = inputs({"0.0.0.0/0"});
  withTargets.dnsLockTargets = std::vector<std::string>{"10.66.0.53", "2001:db8::53", " 10.66.0.54 "};
  const Case cases[] = {
      {"default takeover", inputs({"0.0.0.0/0"}), {kPin, onTunnel("0.0.0.0/1"), onTunnel("128.0.0.0/1")},
       {"0.0.0.0/1", "128.0.0.0/1"}, true},
      {"takeover and one of its halves", inputs({"0.0.0.0/0", "0.0.0.0/1"}),
       {kPin, onTunnel("0.0.0.0/1"), onTunnel("128.0.0.0/1")}, {"0.0.0.0/1", "128.0.0.0/1"}, true},
      {"tunnel DNS servers as host routes", withTargets,
       {kPin, onTunnel("0.0.0.0/1"), onTunnel("128.0.0.0/1"), onTunnel("10.66.0.53/32"), onTunnel("10.66.0.54/32")},
       {"0.0.0.0/1", "128.0.0.0/1", "10.66.0.53/32", "10.66.0.54/32"}, true},
      {"server outside the routes", inputs({"10.0.0.0/8"}), {onTunnel("10.0.0.0/8")}, {"10.0.0.0/8"}, false},
      {"server inside a route", inputs({"203.0.0.0/8"}), {kPin, onTunnel("203.0.0.0/8")}, {"203.0.0.0/8"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    routeRun run;
    run.recordNetwork();
    ASSERT_FALSE(planWinSessionRoutes(run.rt, c.in));
    EXPECT_EQ(run.saved(), c.owned);
    EXPECT_EQ(sorted(run.onHost()), sorted(c.owned));
    EXPECT_EQ(run.rt.st.Routes, c.routes);
    EXPECT_EQ(run.rt.st.PinServer, c.pinned ? "203.0.113.7:443" : "");
    EXPECT_EQ(run.rt.st.PinGateway, c.pinned ? "192.168.1.1" : "");
  }
}

TEST_F(RoutePlanTest, RefusedBeforeAnyChange) {
  auto hostName = inputs({"0.0.0.0/0"}, "vpn.example.com:443");
  auto badAddress = inputs({"10.0.0.0/8"});
  badAddress.addressCIDR = "10.66.0.2";
  auto late = inputs({"0.0.0.0/0"});
  late.budget = attemptBudget{};  // its deadline long past
  struct Case {
    std::string name;
    winRoutePlanInputs in;
    std::string error;
  };
  const Case cases[] = {
      {"host name with a takeover", hostName, "connected endpoint unavailable"},
      {"tunnel address without a length", badAddress, ""},
      {"budget exhausted", late, "connect_timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    routeRun run;
    run.recordNetwork();
    base::Error err = planWinSessionRoutes(run.rt, c.in);
    ASSERT_TRUE(err);
    if (c.error == "connect_timeout") {
      const classifiedError* classified = FindClassified(err);
      ASSERT_NE(classified, nullptr) << err.Message();
      EXPECT_EQ(classified->Code, "connect_timeout");
    } else if (!c.error.empty()) {
      EXPECT_EQ(err.Message(), c.error);
    }
    EXPECT_TRUE(run.rt.st.Routes.empty());
    EXPECT_TRUE(run.rt.st.OwnedRoutes.empty());
    EXPECT_EQ(run.rt.st.PinServer, "");
    EXPECT_EQ(run.runs("routes-create"), 0u);
  }
}

TEST_F(RoutePlanTest, HostNameServerWithoutTakeoverIsNotPinned) {
  routeRun run;
  run.recordNetwork();
  ASSERT_FALSE(planWinSessionRoutes(run.rt, inputs({"10.0.0.0/8"}, "vpn.example.com:443")));
  EXPECT_EQ(run.saved(), std::vector<ownedWinRoute>{onTunnel("10.0.0.0/8")});
}

TEST_F(RoutePlanTest, ConfiguredRoutesReachTheSplitFilter) {
  routeRun run;
  run.recordNetwork();
  ASSERT_FALSE(planWinSessionRoutes(run.rt, inputs({"10.0.0.0/8"})));
  EXPECT_TRUE(splitrule::DefaultController().InTunnelPrefix(*base::ParseAddr("10.1.2.3")));
}

}  // namespace
}  // namespace tamrel::winclient
