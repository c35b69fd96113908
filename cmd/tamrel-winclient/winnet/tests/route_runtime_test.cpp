#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/session/connect_errors.h"
#include "cmd/tamrel-winclient/winnet/owned_route.h"
#include "cmd/tamrel-winclient/winnet/tests/identity_test_support.h"
#include "cmd/tamrel-winclient/winnet/tests/route_test_host.h"

namespace tamrel::winclient {
namespace {

using namespace routetest;
using identitytest::scriptFailureClass;
using platform::winhost::Fault;

TEST(AddRoutes, BatchesOf64WrittenAheadAndCreated) {
  routeRun run;
  const auto routes = tunnelRoutes(130);
  ASSERT_FALSE(run.rt.addRoutes(routes));
  EXPECT_EQ(run.runSizes("routes-create"), (std::vector<std::size_t>{64, 64, 2}));
  EXPECT_EQ(run.runs("routes-conflicts"), 1u);
  EXPECT_EQ(run.saved(), routes);
  EXPECT_EQ(sorted(run.onHost()), sorted(routes));
}

TEST(AddRoutes, RepeatsAreDroppedAndRoutesCanonical) {
  routeRun run;
  ASSERT_FALSE(run.rt.addRoutes({{"10.1.2.3/8", "0.0.0.0", kTunnelIndex, kMetric},
                                 {"10.0.0.0/8", "0.0.0.0", kTunnelIndex, kMetric},
                                 {"172.16.0.0/12", "0.0.0.0", kTunnelIndex, kMetric}}));
  const std::vector<ownedWinRoute> want = {{"10.0.0.0/8", "0.0.0.0", kTunnelIndex, kMetric},
                                           {"172.16.0.0/12", "0.0.0.0", kTunnelIndex, kMetric}};
  EXPECT_EQ(run.saved(), want);
  EXPECT_EQ(sorted(run.onHost()), sorted(want));
}

TEST(AddRoutes, InvalidRouteRecordsAndRunsNothing) {
  routeRun run;
  base::Error err = run.rt.addRoutes({{"10.0.0.0/8", "0.0.0.0", kTunnelIndex, kMetric},
                                      {"2001:db8::/32", "0.0.0.0", kTunnelIndex, kMetric}});
  EXPECT_TRUE(base::Is(err, errInvalidOwnedRoute));
  EXPECT_TRUE(run.rt.st.OwnedRoutes.empty());
  EXPECT_TRUE(run.host.Read().Calls.empty());
}

TEST(AddRoutes, StopBeforeTheThirdBatchKeepsWhatWasCreated) {
  routeRun run;
  int asked = 0;
  run.rt.stopRequested = [&] { return ++asked == 3; };
  const auto routes = tunnelRoutes(130);
  base::Error err = run.rt.addRoutes(routes);
  EXPECT_TRUE(base::Is(err, errWinDisconnect));
  EXPECT_EQ(run.runSizes("routes-create"), (std::vector<std::size_t>{64, 64}));
  const std::vector<ownedWinRoute> created(routes.begin(), routes.begin() + 128);
  EXPECT_EQ(run.saved(), created);
  EXPECT_EQ(sorted(run.onHost()), sorted(created));
}

TEST(AddRoutes, TakenPlaceChangesNothing) {
  auto seed = TypicalHost();
  seed.Routes.push_back({"10.0.5.0/24", "0.0.0.0", kTunnelIndex, 3, "Dhcp"});  // another owner's, other metric
  routeRun run(seed);
  run.rt.st.OwnedRoutes = {{"192.0.2.0/24", "0.0.0.0", kTunnelIndex, kMetric}};
  base::Error err = run.rt.addRoutes(tunnelRoutes(10));
  EXPECT_TRUE(base::Is(err, errWinRouteConflict));
  EXPECT_EQ(run.rt.st.OwnedRoutes, (std::vector<ownedWinRoute>{{"192.0.2.0/24", "0.0.0.0", kTunnelIndex, kMetric}}));
  EXPECT_EQ(run.runs("routes-create"), 0u);
  EXPECT_EQ(run.host.Read().Routes, seed.Routes);
}

TEST(AddRoutes, ConflictThrownForTheSecondBatchLeavesTheFirstRecorded) {
  routeRun run;
  const auto routes = tunnelRoutes(100);
  // Another program takes a place of the second batch once the first is in.
  int batches = 0;
  run.rt.ops.createRoutes = [&](const std::vector<ownedWinRoute>& batch) {
    if (++batches == 2) {
      EXPECT_FALSE(platform::winhost::UpdateHostState([](HostState& state) {
        state.Routes.push_back({"10.0.80.0/24", "0.0.0.0", kTunnelIndex, 1, "Dhcp"});
        return base::Error();
      }));
    }
    return createWinRoutes(batch);
  };
  base::Error err = run.rt.addRoutes(routes);
  EXPECT_TRUE(base::Is(err, errWinRouteConflict)) << err.Message();
  const std::vector<ownedWinRoute> first(routes.begin(), routes.begin() + 64);
  EXPECT_EQ(run.saved(), first);
  EXPECT_EQ(sorted(run.onHost()), sorted(first));
}

TEST(AddRoutes, FailureInsideABatchKeepsTheWholeBatchAndRemovalCleansUp) {
  auto seed = TypicalHost();
  seed.Faults.push_back(hostFault("routes-create", "new-route", 10, "New-NetRoute : Access is denied.", 1));
  routeRun run(seed);
  const auto routes = tunnelRoutes(100);
  base::Error err = run.rt.addRoutes(routes);
  EXPECT_EQ(scriptFailureClass(err), "access-denied") << err.Message();
  // Ten exist; the whole first batch may, as far as the record knows; the
  // second batch was never tried.
  EXPECT_EQ(run.onHost().size(), 10u);
  const std::vector<ownedWinRoute> firstBatch(routes.begin(), routes.begin() + 64);
  EXPECT_EQ(run.saved(), firstBatch);

  ASSERT_FALSE(run.rt.removeRoutes(run.rt.st.OwnedRoutes));
  EXPECT_TRUE(run.onHost().empty());
  EXPECT_TRUE(run.saved().empty());
  EXPECT_EQ(run.runSizes("routes-delete"), (std::vector<std::size_t>{64}));
  EXPECT_EQ(run.host.Read().Routes, TypicalHost().Routes);
}

TEST(AddRoutes, SaveFailureLeavesRecordAndHostAlone) {
  routeRun run;
  run.rt.st.OwnedRoutes = {{"192.0.2.0/24", "0.0.0.0", kTunnelIndex, kMetric}};
  const base::Error disk = base::NewError("disk full");
  run.rt.ops.save = [&](const std::string&, const WinRunState&) { return disk; };
  EXPECT_TRUE(base::Is(run.rt.addRoutes(tunnelRoutes(3)), disk));
  EXPECT_EQ(run.rt.st.OwnedRoutes.size(), 1u);
  EXPECT_EQ(run.runs("routes-create"), 0u);
}

TEST(AddRoutes, PhysicalNetworkIsProvedBeforeEachBatch) {
  struct Case {
    std::string name;
    std::function<void(routeRun&)> change;  // made to the host after the network was recorded
    base::Error want;
  };
  const Case cases[] = {
      {"changed gateway", [](routeRun&) {
         EXPECT_FALSE(platform::winhost::UpdateHostState([](HostState& state) {
           state.Routes[0].NextHop = "192.168.1.254";
           state.Neighbours.push_back({12, "192.168.1.254", "00-11-22-33-44-66"});
           return base::Error();
         }));
       },
       errNetworkChanged},
      {"failing probe", [](routeRun&) { plantFault(hostFault("network-identity", "", 0, "Access is denied.")); },
       errNetworkProbe},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    routeRun run;
    run.recordNetwork();
    c.change(run);
    base::Error err = run.rt.addRoutes(tunnelRoutes(5));
    EXPECT_TRUE(base::Is(err, c.want)) << err.Message();
    EXPECT_TRUE(run.rt.st.OwnedRoutes.empty());
    EXPECT_TRUE(run.onHost().empty());
  }
}

TEST(AddRoutes, NetworkChangeBetweenBatchesCutsToTheCreated) {
  routeRun run;
  run.recordNetwork();
  int asked = 0;
  auto probe = run.rt.ops.network;
  run.rt.ops.network = [&]() -> base::Result<networkIdentity> {
    // The initial proof and the first batch's see the recorded network.
    if (++asked == 3) return networkIdentity{"192.168.7.1", "Wi-Fi", 14, "other"};
    return probe();
  };
  const auto routes = tunnelRoutes(100);
  EXPECT_TRUE(base::Is(run.rt.addRoutes(routes), errNetworkChanged));
  EXPECT_EQ(run.saved(), std::vector<ownedWinRoute>(routes.begin(), routes.begin() + 64));
}

TEST(AddRoutes, SingleRouteFallbackWithoutBatchSlots) {
  routeRun run;
  run.rt.ops.createRoutes = nullptr;
  run.rt.ops.routeConflicts = nullptr;
  const auto routes = tunnelRoutes(3);
  ASSERT_FALSE(run.rt.addRoutes(routes));
  EXPECT_EQ(run.saved(), routes);
  EXPECT_EQ(sorted(run.onHost()), sorted(routes));
  EXPECT_EQ(run.runs("route-present"), 3u);  // the conflict test of each
  EXPECT_EQ(run.runSizes("routes-create"), (std::vector<std::size_t>{1, 1, 1}));

  // An owned route already there: its place is taken.
  EXPECT_TRUE(base::Is(run.rt.addRoutes({routes[0]}), errWinRouteConflict));
  EXPECT_EQ(run.saved(), routes);
}

TEST(AddRoutes, SingleRouteFailureKeepsOnlyWhatMayExist) {
  auto seed = TypicalHost();
  seed.Faults.push_back(hostFault("routes-create", "new-route", 0, "New-NetRoute : Access is denied."));
  routeRun run(seed);
  run.rt.ops.createRoutes = nullptr;
  run.rt.st.OwnedRoutes = {{"192.0.2.0/24", "0.0.0.0", kTunnelIndex, kMetric}};
  base::Error err = run.rt.addRoutes(tunnelRoutes(1));
  EXPECT_EQ(scriptFailureClass(err), "access-denied");
  // Certainly absent, so it left the record again.
  EXPECT_EQ(run.saved(), (std::vector<ownedWinRoute>{{"192.0.2.0/24", "0.0.0.0", kTunnelIndex, kMetric}}));
}

TEST(RemoveRoutes, ChangedAdapterRemovesNothing) {
  routeRun run;
  const auto routes = tunnelRoutes(4);
  ASSERT_FALSE(run.rt.addRoutes(routes));
  EXPECT_FALSE(platform::winhost::UpdateHostState([](HostState& state) {
    state.Adapters[1].Guid = "{11111111-2222-3333-4444-555555555555}";
    return base::Error();
  }));
  base::Error err = run.rt.removeRoutes(routes);
  EXPECT_EQ(scriptFailureClass(err), "adapter-ownership-changed") << err.Message();
  EXPECT_EQ(run.saved(), routes);
  EXPECT_EQ(sorted(run.onHost()), sorted(routes));
  EXPECT_EQ(run.runs("routes-delete"), 0u);
}

TEST(RemoveRoutes, SurvivorStaysRecorded) {
  struct Case {
    std::string name;
    Fault fault;
    bool batchSlots;
    std::string wantClass;  // of the script failure; empty: "route residue after cleanup"
  };
  const Case cases[] = {
      {"chunk script proves its own removal",
       hostFault("routes-delete", "remove-route", 1, "", 1), true, "route-residue"},
      {"single-route deletion proved by inspection",
       hostFault("route-delete", "remove-route", 0, "", 1), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    routeRun run;
    const auto routes = tunnelRoutes(3);
    ASSERT_FALSE(run.rt.addRoutes(routes));
    plantFault(c.fault);
    if (!c.batchSlots) run.rt.ops.deleteRoutes = nullptr;
    base::Error err = run.rt.removeRoutes(routes);
    if (c.wantClass.empty()) {
      EXPECT_TRUE(base::Is(err, errRouteResidue)) << err.Message();
      EXPECT_EQ(err.Message(), "route residue after cleanup");
    } else {
      EXPECT_EQ(scriptFailureClass(err), c.wantClass) << err.Message();
    }
    EXPECT_EQ(run.saved(), routes);
    EXPECT_EQ(run.onHost().size(), 1u);
  }
}

TEST(RemoveRoutes, OnlyTheNamedRoutesLeaveTheRecordInOrder) {
  routeRun run;
  const auto routes = tunnelRoutes(5);
  ASSERT_FALSE(run.rt.addRoutes(routes));
  ASSERT_FALSE(run.rt.removeRoutes({routes[3], routes[1]}));
  const std::vector<ownedWinRoute> left = {routes[0], routes[2], routes[4]};
  EXPECT_EQ(run.saved(), left);
  EXPECT_EQ(sorted(run.onHost()), sorted(left));
  // Routes the system no longer has are skipped, not an error.
  ASSERT_FALSE(run.rt.removeRoutes({routes[3], routes[0]}));
  EXPECT_EQ(run.saved(), (std::vector<ownedWinRoute>{routes[2], routes[4]}));
}

}  // namespace
}  // namespace tamrel::winclient
