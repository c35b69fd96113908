// Test support for the route runtime: a run over the simulated host whose
// route slots are the real scripts, its state saved in a folder of the test,
// and readers of what the host recorded.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cmd/tamrel-winclient/session/run_state_store.h"
#include "cmd/tamrel-winclient/winnet/network_identity.h"
#include "cmd/tamrel-winclient/winnet/tests/route_ops_fixture.h"
#include "platform/winhost/testsupport/simulated_host.h"

namespace tamrel::winclient::routetest {

using platform::winhost::HostState;
using platform::winhost::testsupport::SimulatedHost;
using platform::winhost::testsupport::TypicalHost;

// A run on TypicalHost's tunnel adapter; no physical network recorded, so
// no change waits for a network proof unless a test records one.
struct routeRun {
  SimulatedHost host;
  winRuntime rt;

  explicit routeRun(const HostState& seed = TypicalHost()) {
    host.Seed(seed);
    rt = routeRuntime((host.Root() / "run").string());
  }

  // The physical network as the host shows it now, recorded.
  void recordNetwork() {
    auto identity = currentNetworkIdentity();
    ASSERT_TRUE(identity) << identity.error().Message();
    rt.st.PinNetwork = *identity;
  }

  // The owned routes of the saved record.
  std::vector<ownedWinRoute> saved() const {
    auto state = LoadWinRunState(rt.dir);
    EXPECT_TRUE(state && *state) << "no saved run state";
    return state && *state ? (*state)->OwnedRoutes : std::vector<ownedWinRoute>{};
  }

  // The routes made with New-NetRoute on the host, as owned routes.
  std::vector<ownedWinRoute> onHost() const {
    std::vector<ownedWinRoute> out;
    for (const auto& r : host.Read().Routes) {
      if (r.Protocol == "NetMgmt") out.push_back({r.DestinationPrefix, r.NextHop, r.InterfaceIndex, r.RouteMetric});
    }
    return out;
  }

  // How many routes each PowerShell run of the word took, in order.
  std::vector<std::size_t> runSizes(std::string_view word) const {
    std::vector<std::size_t> sizes;
    for (const auto& call : host.Read().Calls) {
      if (call.Program != "powershell" || call.Operation != word) continue;
      auto list = call.Arguments.empty() ? nlohmann::json() : nlohmann::json::parse(call.Arguments.front(), nullptr, false);
      sizes.push_back(list.is_array() ? list.size() : 0);
    }
    return sizes;
  }

  std::size_t runs(std::string_view word) const {
    const auto calls = host.Read().Calls;
    return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [&](const auto& call) {
      return call.Program == "powershell" && call.Operation == word;
    }));
  }
};

// A planted failure of one step of an operation (an empty step fails the
// whole run); times: how many runs it hits, -1 every one.
inline platform::winhost::Fault hostFault(std::string operation, std::string step, std::int64_t after = 0,
                                          std::string stderrText = "", int times = -1) {
  platform::winhost::Fault fault;
  fault.Operation = std::move(operation);
  fault.Step = std::move(step);
  fault.After = after;
  fault.Stderr = std::move(stderrText);
  fault.Times = times;
  return fault;
}

// Adds fault to the host's state as it is now.
inline void plantFault(const platform::winhost::Fault& fault) {
  EXPECT_FALSE(platform::winhost::UpdateHostState([&](HostState& state) {
    state.Faults.push_back(fault);
    return base::Error();
  }));
}

inline std::vector<ownedWinRoute> sorted(std::vector<ownedWinRoute> routes) {
  std::sort(routes.begin(), routes.end());
  return routes;
}

}  // namespace tamrel::winclient::routetest
