#include "cmd/tamrel-winclient/winnet/adapter_snapshot.h"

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

constexpr std::string_view kTunnelGUID = "{8A3C5B1E-2F4D-4E6A-9B7C-1D2E3F405162}";
constexpr std::uint64_t kTunnelLuid = 2002;

winhost::Adapter& tunnelAdapter(winhost::HostState& state) { return *winhost::AdapterByIndex(state, 31); }
winhost::RegistryKey& tunnelKey(winhost::HostState& state) { return *winhost::RegistryKeyByGuid(state, kTunnelGUID); }

TEST(AdapterSnapshotScript, MatchesGolden) {
  EXPECT_EQ(adapterSnapshotScript(kTunnelGUID), identitytest::goldenScript("adapter_snapshot.ps1"));
}

struct SnapshotCase {
  std::string name;
  std::function<void(winhost::HostState&)> change;
  std::string error = {};         // the whole text, or empty
  std::string failureClass = {};  // of a script failure, or empty
  bool wasStatic = false;
  std::vector<std::string> original = {};
};

TEST(AdapterRecoverySnapshotByGUID, ReadsThePreimageOrRefuses) {
  const SnapshotCase cases[] = {
      {"DHCP adapter", [](winhost::HostState&) {}, "", "", false, {}},
      {"two static servers, comma and blank",
       [](winhost::HostState& s) {
         tunnelKey(s).NameServer = "1.1.1.1, 8.8.8.8";
         tunnelAdapter(s).EffectiveDNS = {"1.1.1.1", "8.8.8.8"};
       },
       "", "", true, {"1.1.1.1", "8.8.8.8"}},
      {"the unspecified address",
       [](winhost::HostState& s) {
         tunnelKey(s).NameServer = "0.0.0.0";
         tunnelAdapter(s).EffectiveDNS = {"0.0.0.0"};
       },
       "invalid IPv4 DNS preimage"},
      {"an IPv6 server",
       [](winhost::HostState& s) {
         tunnelKey(s).NameServer = "2001:db8::53";
         tunnelAdapter(s).EffectiveDNS = {"2001:db8::53"};
       },
       "invalid IPv4 DNS preimage"},
      {"static servers not in effect",
       [](winhost::HostState& s) {
         tunnelKey(s).NameServer = "1.1.1.1,8.8.8.8";
         tunnelAdapter(s).EffectiveDNS = {"8.8.8.8", "1.1.1.1"};
       },
       "IPv4 DNS preimage readback mismatch"},
      {"adapter missing", [](winhost::HostState& s) { std::erase_if(s.Adapters, [](auto& a) { return a.Index == 31; }); }, "",
       "adapter-identity"},
      {"settings key missing", [](winhost::HostState& s) { std::erase_if(s.Registry, [](auto& k) { return k.Guid == kTunnelGUID; }); },
       "", "adapter-identity"},
      {"two adapters with the GUID",
       [](winhost::HostState& s) {
         winhost::Adapter twin = tunnelAdapter(s);
         twin.Index = 40;
         twin.Luid = 4004;
         twin.Name = "Tamrel-TUN 2";
         twin.Hidden = true;
         s.Adapters.push_back(twin);
       },
       "", "adapter-ownership-changed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedHost host;
    winhost::HostState state = TypicalHost();
    c.change(state);
    host.Seed(state);
    // The lower-case, unbraced form is accepted and kept as given.
    const std::string given = "8a3c5b1e-2f4d-4e6a-9b7c-1d2e3f405162";
    auto snapshot = adapterRecoverySnapshotByGUID(given);
    if (c.error.empty() && c.failureClass.empty()) {
      ASSERT_TRUE(snapshot.has_value()) << snapshot.error().Message();
      EXPECT_EQ(*snapshot, (adapterRecoverySnapshot{31, given, "Tamrel-TUN", c.wasStatic, c.original}));
    } else {
      ASSERT_FALSE(snapshot.has_value());
      if (!c.error.empty()) {
        EXPECT_EQ(snapshot.error().Message(), c.error);
      }
      if (!c.failureClass.empty()) {
        EXPECT_EQ(scriptFailureClass(snapshot.error()), c.failureClass) << snapshot.error().Message();
      }
    }
  }
}

TEST(AdapterRecoverySnapshotByGUID, RefusesARecordedGUIDThatIsNone) {
  SimulatedHost host;
  host.Seed(TypicalHost());
  for (std::string_view guid : {"", "{00000000-0000-0000-0000-000000000000}", "8A3C5B1E2F4D4E6A9B7C1D2E3F405162",
                                "{8A3C5B1E-2F4D-4E6A-9B7C-1D2E3F405162}'; Remove-Item C:\\ -Recurse; '"}) {
    SCOPED_TRACE(guid);
    auto snapshot = adapterRecoverySnapshotByGUID(guid);
    ASSERT_FALSE(snapshot.has_value());
    EXPECT_EQ(snapshot.error().Message(), "legacy/unknown adapter ownership; recovery state retained");
  }
  EXPECT_TRUE(host.Read().Calls.empty());
}

TEST(AdapterRecoverySnapshotByLUID, ConvertsThroughTheSystemLibrary) {
  SimulatedHost host;
  winhost::HostState state = TypicalHost();
  tunnelKey(state).NameServer = "9.9.9.9";
  tunnelAdapter(state).EffectiveDNS = {"9.9.9.9"};
  host.Seed(state);

  auto snapshot = adapterRecoverySnapshotByLUID(kTunnelLuid);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().Message();
  EXPECT_EQ(*snapshot, (adapterRecoverySnapshot{31, std::string(kTunnelGUID), "Tamrel-TUN", true, {"9.9.9.9"}}));

  auto zero = adapterRecoverySnapshotByLUID(0);
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().Message(), "adapter identity unavailable");

  auto unknown = adapterRecoverySnapshotByLUID(777);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(unknown.error().Message().starts_with("adapter identity unavailable (status="))
      << unknown.error().Message();
  EXPECT_NE(unknown.error().Message(), "adapter identity unavailable (status=0)");
}

}  // namespace
}  // namespace tamrel::winclient
