#include "cmd/tamrel-winclient/winnet/route_scripts.h"

#include <gtest/gtest.h>

#include <functional>

#include "cmd/tamrel-winclient/session/connect_errors.h"
#include "cmd/tamrel-winclient/winnet/owned_route.h"
#include "cmd/tamrel-winclient/winnet/route_script_text.h"
#include "cmd/tamrel-winclient/winnet/tests/identity_test_support.h"
#include "cmd/tamrel-winclient/winnet/tests/route_test_host.h"

namespace tamrel::winclient {
namespace {

using namespace routetest;
using identitytest::goldenScript;
using identitytest::scriptFailureClass;

const ownedWinRoute kPin{"203.0.113.7/32", "192.168.1.1", kPhysicalIndex, kMetric};
const ownedWinRoute kHalf{"0.0.0.0/1", "0.0.0.0", kTunnelIndex, kMetric};

TEST(RouteScriptText, Goldens) {
  struct Case {
    std::string golden;
    std::function<base::Result<std::string>()> build;
  };
  const std::vector<ownedWinRoute> two = {kPin, kHalf};
  const Case cases[] = {
      {"routes_inspect.ps1", [&] { return inspectRoutesScript(two); }},
      {"routes_conflicts.ps1", [&] { return routeConflictsScript(two); }},
      {"routes_create.ps1", [&] { return createRoutesScript(two); }},
      {"routes_delete.ps1", [&] { return deleteWinRoutesScript(two); }},
      {"route_present.ps1", [&] { return routePresentScript(kHalf); }},
      {"route_delete.ps1", [&] { return deleteRouteScript(kHalf); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    auto script = c.build();
    ASSERT_TRUE(script) << script.error().Message();
    EXPECT_EQ(*script, goldenScript(c.golden));
  }
}

TEST(RouteScriptText, RoutesAreCheckedBeforeAnyScript) {
  const ownedWinRoute bad{"10.0.0.0/8' | Remove-NetRoute; '", "0.0.0.0", kTunnelIndex, kMetric};
  const ownedWinRoute unmasked{"10.1.2.3/8", "0.0.0.0", kTunnelIndex, kMetric};
  using Build = std::function<base::Result<std::string>(const std::vector<ownedWinRoute>&)>;
  const Build builds[] = {
      routeMutationInput, inspectRoutesScript, routeConflictsScript, createRoutesScript, deleteWinRoutesScript,
      [](const auto& routes) { return routeSelector(routes.back()); },
      [](const auto& routes) { return routePresentScript(routes.back()); },
      [](const auto& routes) { return deleteRouteScript(routes.back()); },
  };
  for (const auto& build : builds) {
    auto refused = build({kHalf, bad});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(base::Is(refused.error(), errInvalidOwnedRoute));
    // What reaches a script is the canonical route.
    auto canonical = build({unmasked});
    ASSERT_TRUE(canonical);
    EXPECT_NE(canonical->find("10.0.0.0/8"), std::string::npos);
    EXPECT_EQ(canonical->find("10.1.2.3"), std::string::npos);
  }
}

TEST(DecodeRouteList, ArrayObjectOrNothing) {
  const nlohmann::json one = {{"Prefix", "0.0.0.0/1"}, {"GATEWAY", "0.0.0.0"}, {"index", 31}, {"metric", 20001}};
  struct Case {
    std::string name;
    nlohmann::json output;
    std::optional<winRouteSet> want;  // none: refused
  };
  const Case cases[] = {
      {"nothing", nullptr, winRouteSet{}},
      {"empty array", nlohmann::json::array(), winRouteSet{}},
      {"bare object", one, winRouteSet{kHalf}},
      {"array of one", nlohmann::json::array({one}), winRouteSet{kHalf}},
      {"array of two",
       nlohmann::json::array({one, {{"prefix", "203.0.113.7/32"}, {"gateway", "192.168.1.1"}, {"index", 12},
                                    {"metric", 20001}}}),
       winRouteSet{kHalf, kPin}},
      {"index as text", {{"prefix", "0.0.0.0/1"}, {"gateway", "0.0.0.0"}, {"index", "31"}, {"metric", 20001}},
       std::nullopt},
      {"not a route", {{"prefix", "nowhere"}, {"gateway", "0.0.0.0"}, {"index", 31}, {"metric", 20001}},
       std::nullopt},
      {"a number", 5, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto routes = decodeRouteList(c.output);
    ASSERT_EQ(routes.has_value(), c.want.has_value());
    if (c.want) {
      EXPECT_EQ(*routes, *c.want);
    }
  }
}

TEST(RouteScripts, InspectionsFindOwnedRoutesAndTakenPlaces) {
  auto seed = TypicalHost();
  seed.Routes.push_back({"0.0.0.0/1", "0.0.0.0", kTunnelIndex, kMetric, "NetMgmt"});
  seed.Routes.push_back({"128.0.0.0/1", "0.0.0.0", kTunnelIndex, 7, "NetMgmt"});  // another metric
  routeRun run(seed);
  const ownedWinRoute upper{"128.0.0.0/1", "0.0.0.0", kTunnelIndex, kMetric};
  const ownedWinRoute lan{"192.168.1.0/24", "0.0.0.0", kPhysicalIndex, kMetric};  // a "Local" route's place
  const ownedWinRoute free{"10.0.0.0/8", "0.0.0.0", kTunnelIndex, kMetric};

  auto found = inspectWinRoutes({kHalf, upper, lan, free});
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(*found, winRouteSet{kHalf});

  auto taken = inspectWinRouteConflicts({kHalf, upper, lan, free});
  ASSERT_TRUE(taken) << taken.error().Message();
  EXPECT_EQ(*taken, (winRouteSet{kHalf, upper, lan}));

  auto none = inspectWinRoutes({free});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(RouteScripts, CreationRefusesATakenPlaceBeforeCreatingAnything) {
  auto seed = TypicalHost();
  seed.Routes.push_back({"128.0.0.0/1", "0.0.0.0", kTunnelIndex, 7, "Dhcp"});
  routeRun run(seed);
  base::Error err = createWinRoutes({kHalf, {"128.0.0.0/1", "0.0.0.0", kTunnelIndex, kMetric}});
  EXPECT_TRUE(base::Is(err, errWinRouteConflict)) << err.Message();
  EXPECT_EQ(run.host.Read().Routes, seed.Routes);
}

TEST(RouteScripts, CreatedHostRouteMustBeTheOneTheSystemUses) {
  {
    routeRun run;
    ASSERT_FALSE(createWinRoutes({kPin}));
    EXPECT_EQ(run.onHost(), std::vector<ownedWinRoute>{kPin});
  }
  // A cheaper host route of another owner through the tunnel would carry
  // the tunnel's own packets into the tunnel.
  auto seed = TypicalHost();
  seed.Routes.push_back({"203.0.113.7/32", "0.0.0.0", kTunnelIndex, 1, "Dhcp"});
  routeRun run(seed);
  base::Error err = createWinRoutes({kPin});
  EXPECT_EQ(err.Message(), "IPv4 effective host route mismatch");
  EXPECT_EQ(run.onHost(), std::vector<ownedWinRoute>{kPin});
}

TEST(RouteScripts, SingleRoutePresenceAndDeletion) {
  auto seed = TypicalHost();
  seed.Routes.push_back({"0.0.0.0/1", "0.0.0.0", kTunnelIndex, kMetric, "NetMgmt"});
  seed.Routes.push_back({"128.0.0.0/1", "0.0.0.0", kTunnelIndex, kMetric, "Dhcp"});  // same key, not ours
  routeRun run(seed);
  const ownedWinRoute upper{"128.0.0.0/1", "0.0.0.0", kTunnelIndex, kMetric};
  auto present = winRoutePresent(kHalf);
  ASSERT_TRUE(present) << present.error().Message();
  EXPECT_TRUE(*present);
  present = winRoutePresent(upper);
  ASSERT_TRUE(present);
  EXPECT_FALSE(*present);

  ASSERT_FALSE(deleteWinRoute(kHalf));
  present = winRoutePresent(kHalf);
  ASSERT_TRUE(present);
  EXPECT_FALSE(*present);
  // Nothing selected is nothing to remove; the other owner's route stays.
  ASSERT_FALSE(deleteWinRoute(upper));
  EXPECT_EQ(run.host.Read().Routes.back(), seed.Routes.back());
}

TEST(RouteScripts, FailingRunsCarryTheirClass) {
  struct Case {
    std::string name;
    std::string operation;
    std::string stderrText;
    std::function<base::Error()> run;
    std::string wantClass;
  };
  const Case cases[] = {
      {"inspection denied", "routes-inspect", "Get-NetRoute : Access is denied.",
       [] { return inspectWinRoutes({kHalf}).error(); }, "access-denied"},
      {"presence test", "route-present", "Get-NetRoute : Access is denied.",
       [] { return winRoutePresent(kHalf).error(); }, "access-denied"},
      {"deletion chunk", "routes-delete", "Remove-NetRoute : No MSFT_NetRoute objects found with property",
       [] { return deleteWinRoutes({kHalf}); }, "no-match"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto seed = TypicalHost();
    seed.Faults.push_back(hostFault(c.operation, "", 0, c.stderrText));
    routeRun run(seed);
    EXPECT_EQ(scriptFailureClass(c.run()), c.wantClass);
  }
}

TEST(RouteScripts, DeletionRunsOneScriptPer64Routes) {
  routeRun run;
  const auto routes = tunnelRoutes(129);
  ASSERT_FALSE(createWinRoutes(std::vector<ownedWinRoute>(routes.begin(), routes.begin() + 64)));
  ASSERT_FALSE(createWinRoutes(std::vector<ownedWinRoute>(routes.begin() + 64, routes.end())));
  ASSERT_FALSE(deleteWinRoutes(routes));
  EXPECT_EQ(run.runSizes("routes-delete"), (std::vector<std::size_t>{64, 64, 1}));
  EXPECT_TRUE(run.onHost().empty());
}

}  // namespace
}  // namespace tamrel::winclient
