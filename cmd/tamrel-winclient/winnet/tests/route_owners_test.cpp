#include "cmd/tamrel-winclient/winnet/route_owners.h"

#include <gtest/gtest.h>

#include <functional>

#include "cmd/tamrel-winclient/winnet/tests/identity_test_support.h"
#include "platform/winhost/testsupport/simulated_host.h"

namespace tamrel::winclient {
namespace {

namespace winhost = platform::winhost;
using identitytest::scriptFailureClass;
using winhost::testsupport::SimulatedHost;
using winhost::testsupport::TypicalHost;

// A run on the typical host: its tunnel adapter and the Ethernet network
// it started on, recorded in other letter cases than the system prints.
WinRunState recordedRun() {
  WinRunState state;
  state.AdapterIndex = 31;
  state.AdapterGUID = "8a3c5b1e-2f4d-4e6a-9b7c-1d2e3f405162";
  state.PinNetwork = {"192.168.1.1", "{4d36e972-e325-11ce-bfc1-08002be10318}", 12, std::string(64, 'a')};
  return state;
}

const ownedWinRoute tunnelRoute{"10.0.0.0/8", "10.66.0.1", 31, 1};
const ownedWinRoute pinRoute{"203.0.113.7/32", "192.168.1.1", 12, 1};

TEST(WinRouteOwnersScript, MatchesGolden) {
  EXPECT_EQ(winRouteOwnersScript({{"12", "{4D36E972-E325-11CE-BFC1-08002BE10318}"},
                                  {"31", "{8A3C5B1E-2F4D-4E6A-9B7C-1D2E3F405162}"}}),
            identitytest::goldenScript("route_owners.ps1"));
}

struct OwnersCase {
  std::string name;
  std::function<void(winhost::HostState&)> change;
  std::vector<ownedWinRoute> routes;
  std::string failureClass;  // empty: the owners are proved
};

TEST(ValidateWinRouteOwners, RoutesStayOnTheAdaptersTheyWereMadeOn) {
  const OwnersCase cases[] = {
      {"both adapters as recorded", [](winhost::HostState&) {}, {tunnelRoute, pinRoute}, ""},
      {"no routes", [](winhost::HostState&) {}, {}, ""},
      {"the tunnel adapter's index now has another GUID",
       [](winhost::HostState& s) { winhost::AdapterByIndex(s, 31)->Guid = "{11111111-2222-3333-4444-555555555555}"; },
       {tunnelRoute}, "adapter-ownership-changed"},
      {"the physical index now belongs to an adapter without a GUID",
       [](winhost::HostState& s) { winhost::AdapterByIndex(s, 12)->Guid.clear(); }, {pinRoute},
       "adapter-ownership-changed"},
      {"a hidden adapter took the index",
       [](winhost::HostState& s) {
         winhost::Adapter* tunnel = winhost::AdapterByIndex(s, 31);
         tunnel->Guid = "{11111111-2222-3333-4444-555555555555}";
         tunnel->Hidden = true;
       },
       {tunnelRoute}, "adapter-ownership-changed"},
      {"an index no adapter has any more",
       [](winhost::HostState& s) { std::erase_if(s.Adapters, [](auto& a) { return a.Index == 31; }); },
       {tunnelRoute, pinRoute}, ""},
      {"a changed adapter whose routes are not asked about",
       [](winhost::HostState& s) { winhost::AdapterByIndex(s, 12)->Guid = "{11111111-2222-3333-4444-555555555555}"; },
       {tunnelRoute}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedHost host;
    winhost::HostState state = TypicalHost();
    c.change(state);
    host.Seed(state);
    base::Error err = validateWinRouteOwners(recordedRun(), c.routes);
    if (c.failureClass.empty()) {
      EXPECT_EQ(err.Message(), "");
    } else {
      EXPECT_EQ(scriptFailureClass(err), c.failureClass) << err.Message();
    }
    const auto calls = host.Read().Calls;
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().Operation, "route-owners");
  }
}

TEST(ValidateWinRouteOwners, RefusesRoutesOfAnotherRunBeforeAnyScript) {
  WinRunState noPin = recordedRun();
  noPin.PinNetwork = {};
  WinRunState badGUID = recordedRun();
  badGUID.AdapterGUID = "{00000000-0000-0000-0000-000000000000}";
  const std::tuple<std::string, WinRunState, ownedWinRoute, std::string> cases[] = {
      {"an index that is neither the tunnel's nor the network's", recordedRun(), {"10.0.0.0/8", "10.66.0.1", 44, 1},
       "legacy/unknown route interface ownership; recovery state retained"},
      {"a route on the network when none was recorded", noPin, pinRoute,
       "legacy/unknown route interface ownership; recovery state retained"},
      {"a recorded GUID that is none", badGUID, tunnelRoute, "legacy/unknown adapter ownership; recovery state retained"},
  };
  for (const auto& [name, state, route, error] : cases) {
    SCOPED_TRACE(name);
    SimulatedHost host;
    host.Seed(TypicalHost());
    EXPECT_EQ(validateWinRouteOwners(state, {tunnelRoute, route}).Message(), error);
    EXPECT_TRUE(host.Read().Calls.empty());
  }
}

}  // namespace
}  // namespace tamrel::winclient
