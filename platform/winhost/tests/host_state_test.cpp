// The host state file: its JSON form, its refusal of what it does not know,
// and updates from several processes at once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/winhost/host_state.h"
#include "platform/winhost/testsupport/simulated_host.h"

namespace tamrel::platform::winhost {
namespace {

using testsupport::SimulatedHost;
using testsupport::TypicalHost;

HostState FullHost() {
  HostState state = TypicalHost();
  state.Adapters[0].Hidden = true;
  state.Adapters[0].ConnectionState = "Disconnected";
  state.Adapters[0].MTU = 1400;
  state.Adapters[0].LinuxName = "veth0";
  state.Faults = {{"routes-create", "route", 2, "boom", 3, 10, 1}};
  state.Calls = {{"powershell", "routes-inspect", {"[]", "it's"}}};
  state.DNSFlushes = 4;
  state.Backend = "linux";
  return state;
}

TEST(HostStateJson, RoundTripKeepsEveryField) {
  const HostState state = FullHost();
  auto decoded = DecodeHostState(EncodeHostState(state));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().Message();
  EXPECT_EQ(*decoded, state);
}

TEST(HostStateJson, KeysAreSnakeCase) {
  auto json = nlohmann::json::parse(EncodeHostState(FullHost()));
  EXPECT_EQ(json["dns_flushes"], 4);
  EXPECT_EQ(json["adapters"][0]["interface_metric"], 25);
  EXPECT_EQ(json["adapters"][0]["dhcp_dns"][0], "192.168.1.1");
  EXPECT_EQ(json["routes"][0]["destination_prefix"], "0.0.0.0/0");
  EXPECT_EQ(json["neighbours"][0]["link_layer_address"], "00-11-22-33-44-55");
  EXPECT_EQ(json["faults"][0]["sleep_ms"], 10);
  EXPECT_EQ(json["registry"][0]["name_server"], "");
}

TEST(HostStateJson, MissingKeysTakeDefaults) {
  auto decoded = DecodeHostState(R"({"adapters":[{"index":7,"name":"Wi-Fi"}]})");
  ASSERT_TRUE(decoded.has_value()) << decoded.error().Message();
  EXPECT_EQ(decoded->Backend, "memory");
  ASSERT_EQ(decoded->Adapters.size(), 1u);
  EXPECT_EQ(decoded->Adapters[0].InterfaceMetric, 25);
  EXPECT_EQ(decoded->Adapters[0].ConnectionState, "Connected");
}

TEST(HostStateJson, RefusesWhatItDoesNotKnow) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"unknown top-level key", R"({"adapter":[]})"},
      {"unknown adapter key", R"({"adapters":[{"index":1,"interfaceMetric":5}]})"},
      {"unknown route key", R"({"routes":[{"destination_prefix":"0.0.0.0/0","gateway":"1.2.3.4"}]})"},
      {"unknown fault key", R"({"faults":[{"operation":"x","exit":2}]})"},
      {"wrong type", R"({"dns_flushes":"four"})"},
      {"record not an object", R"({"routes":["0.0.0.0/0"]})"},
      {"list not a list", R"({"routes":{}})"},
      {"unknown backend", R"({"backend":"windows"})"},
      {"not JSON", "{"},
  };
  for (const auto& [name, text] : cases) {
    auto decoded = DecodeHostState(text);
    EXPECT_FALSE(decoded.has_value()) << name;
  }
  auto misspelt = DecodeHostState(R"({"adapters":[{"index":1,"interfaceMetric":5}]})");
  ASSERT_FALSE(misspelt.has_value());
  EXPECT_NE(misspelt.error().Message().find("interfaceMetric"), std::string::npos);
}

TEST(HostStateFile, MissingFileIsTheEmptyStateAndSeedReadsBack) {
  SimulatedHost host;
  auto empty = LoadHostState();
  ASSERT_TRUE(empty.has_value()) << empty.error().Message();
  EXPECT_EQ(*empty, HostState{});
  host.Seed(FullHost());
  EXPECT_EQ(host.Read(), FullHost());
}

TEST(HostStateFile, FailedChangeIsNotWritten) {
  SimulatedHost host;
  host.Seed(TypicalHost());
  base::Error err = UpdateHostState([](HostState& state) {
    state.Routes.clear();
    return base::NewError("refused");
  });
  EXPECT_EQ(err.Message(), "refused");
  EXPECT_EQ(host.Read(), TypicalHost());
}

TEST(HostStateFile, ConcurrentUpdatesFromProcessesLoseNothing) {
  SimulatedHost host;
  host.Seed(TypicalHost());
  constexpr int kProcesses = 6;
  constexpr int kUpdatesEach = 40;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < kUpdatesEach; ++i) {
        base::Error err = UpdateHostState([&](HostState& state) {
          ++state.DNSFlushes;
          state.Calls.push_back({"test", std::to_string(p), {std::to_string(i)}});
          return base::Error();
        });
        if (err) _exit(1);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  HostState state = host.Read();
  EXPECT_EQ(state.DNSFlushes, kProcesses * kUpdatesEach);
  EXPECT_EQ(state.Calls.size(), static_cast<std::size_t>(kProcesses * kUpdatesEach));
}

TEST(TakeFault, MatchesOperationAndStepAndCountsRuns) {
  HostState state;
  state.Faults = {
      {"routes-create", "route", 1, "step", 1, 0, 1},
      {"routes-create", "", 0, "whole", 1, 0, 2},
      {"*", "", 0, "any", 1, 0, -1},
  };
  const Fault* step = TakeFault(state, "routes-create", "route");
  ASSERT_NE(step, nullptr);
  EXPECT_EQ(step->Stderr, "step");
  EXPECT_EQ(TakeFault(state, "routes-create", "route"), nullptr) << "its one run is used up";
  for (int run = 0; run < 2; ++run) {
    const Fault* whole = TakeFault(state, "routes-create");
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->Stderr, "whole");
  }
  for (int run = 0; run < 3; ++run) {
    const Fault* any = TakeFault(state, "routes-create");
    ASSERT_NE(any, nullptr);
    EXPECT_EQ(any->Stderr, "any") << "a fault for every operation never runs out";
  }
  EXPECT_EQ(state.Faults[1].Times, 0);
  EXPECT_EQ(state.Faults[2].Times, -1);
}

TEST(Lookups, FindRecords) {
  HostState state = TypicalHost();
  ASSERT_NE(AdapterByIndex(state, 31), nullptr);
  EXPECT_EQ(AdapterByIndex(state, 31)->Name, "Tamrel-TUN");
  EXPECT_EQ(AdapterByIndex(state, 99), nullptr);
  ASSERT_NE(AdapterByLuid(state, 1001), nullptr);
  EXPECT_EQ(AdapterByLuid(state, 1001)->Index, 12);
  EXPECT_EQ(AdapterByLuid(state, 3), nullptr);
  RegistryKey* key = RegistryKeyByGuid(state, "{8a3c5b1e-2f4d-4e6a-9b7c-1d2e3f405162}");
  ASSERT_NE(key, nullptr) << "a GUID matches in either letter case";
  EXPECT_EQ(key->Guid, "{8A3C5B1E-2F4D-4E6A-9B7C-1D2E3F405162}");
  EXPECT_EQ(RegistryKeyByGuid(state, "{00000000-0000-0000-0000-000000000000}"), nullptr);
}

}  // namespace
}  // namespace tamrel::platform::winhost
