/*
 * Checks that a recorded WinRunState is turned back into the tunnel adapter's IPv4 DNS settings,
 * for DHCP and for static servers. The first tests look at the action and script derived from a
 * record; the next ones seed a SimulatedHost with the state of a running tunnel, call
 * restoreWinIPv4DNS and read the host back. The last test feeds hand-made readbacks to
 * verifyWinDNSRestore with no host involved. Records come from dhcpPreimage and staticPreimage,
 * which a case then spoils in one place. The host has to be seeded before the restore call, as the
 * call takes nothing but the record.
 */
#include "cmd/tamrel-winclient/winnet/dns_restore.h"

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

// Written in upper case, while the record in dhcpPreimage spells the same GUID in lower case, so
// the restore tests also cover a record whose letter case differs.
constexpr std::string_view kTunnelGUID = "{8A3C5B1E-2F4D-4E6A-9B7C-1D2E3F405162}";

// Dereferences the lookup unchecked, so the state must still hold adapter 31. The reference points
// into the state and is no longer valid once that adapter is erased.
winhost::Adapter& tunnelAdapter(winhost::HostState& state) { return *winhost::AdapterByIndex(state, 31); }
winhost::RegistryKey& tunnelKey(winhost::HostState& state) { return *winhost::RegistryKeyByGuid(state, kTunnelGUID); }

// The tunnel adapter as a run leaves it: its DNS pointed into the tunnel, on
// a network whose DHCP offers 10.66.0.53.
winhost::HostState hostDuringRun() {
  winhost::HostState state = TypicalHost();
  tunnelKey(state).NameServer = "10.66.0.1";
  tunnelAdapter(state).EffectiveDNS = {"10.66.0.1"};
  tunnelAdapter(state).DHCPDNS = {"10.66.0.53"};
  return state;
}

// DNSWasStatic and DNSOriginal keep their defaults, and that is what makes this the DHCP record. A
// DHCP record must name no servers.
WinRunState dhcpPreimage() {
  WinRunState state;
  state.AdapterIndex = 31;
  state.AdapterGUID = "{8a3c5b1e-2f4d-4e6a-9b7c-1d2e3f405162}";
  state.DNSChanged = true;
  state.DNSPreimageVerified = true;
  return state;
}

// Differs from the DHCP record in the mode and the servers alone. The order of the servers counts,
// both when they are written and when they are verified.
WinRunState staticPreimage() {
  WinRunState state = dhcpPreimage();
  state.DNSWasStatic = true;
  state.DNSOriginal = {"1.1.1.1", "8.8.8.8"};
  return state;
}

TEST(WinDNSRestoreScript, MatchesGoldens) {
  auto staticAction = winDNSRestoreAction(staticPreimage());
  auto dhcpAction = winDNSRestoreAction(dhcpPreimage());
  // An unverified record is no error at this stage: it still yields an action, but one whose
  // script text throws. The refusal therefore surfaces when the script runs, as the legacy-unknown
  // class further down.
  WinRunState legacy = staticPreimage();
  legacy.DNSPreimageVerified = false;
  auto legacyAction = winDNSRestoreAction(legacy);
  ASSERT_TRUE(staticAction && dhcpAction && legacyAction);
  EXPECT_EQ(winDNSRestoreScript(kTunnelGUID, *staticAction), identitytest::goldenScript("dns_restore_static.ps1"));
  EXPECT_EQ(winDNSRestoreScript(kTunnelGUID, *dhcpAction), identitytest::goldenScript("dns_restore_dhcp.ps1"));
  EXPECT_EQ(*legacyAction, "throw 'legacy/unknown DNS preimage'; ");
}

TEST(WinDNSRestoreAction, RefusesARecordThatIsNoPreimage) {
  const std::pair<std::string, std::function<void(WinRunState&)>> cases[] = {
      {"static without servers", [](WinRunState& s) { s.DNSOriginal.clear(); }},
      {"static with a non-canonical server", [](WinRunState& s) { s.DNSOriginal = {"1.1.1.1", "08.8.8.8"}; }},
      {"static with two servers in one entry", [](WinRunState& s) { s.DNSOriginal = {"1.1.1.1,8.8.8.8"}; }},
      {"static with a quote", [](WinRunState& s) { s.DNSOriginal = {"1.1.1.1'); Remove-Item C:\\ -Recurse; ('"}; }},
      {"static with the unspecified address", [](WinRunState& s) { s.DNSOriginal = {"0.0.0.0"}; }},
  };
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    WinRunState state = staticPreimage();
    change(state);
    auto action = winDNSRestoreAction(state);
    ASSERT_FALSE(action.has_value());
    EXPECT_EQ(action.error().Message(), "invalid IPv4 DNS preimage");
  }
  // The opposite contradiction, a DHCP record that names servers, is refused with a text of its
  // own, so the two kinds of bad record can be told apart.
  WinRunState dhcpWithServers = dhcpPreimage();
  dhcpWithServers.DNSOriginal = {"1.1.1.1"};
  auto action = winDNSRestoreAction(dhcpWithServers);
  ASSERT_FALSE(action.has_value());
  EXPECT_EQ(action.error().Message(), "invalid IPv4 DNS preimage mode");
}

TEST(RestoreWinIPv4DNS, PutsDHCPBackAsDHCPAndStaticAsStatic) {
  {
    SCOPED_TRACE("DHCP");
    SimulatedHost host;
    host.Seed(hostDuringRun());
    ASSERT_EQ(restoreWinIPv4DNS(dhcpPreimage()).Message(), "");
    winhost::HostState after = host.Read();
    EXPECT_EQ(tunnelKey(after).NameServer, "");
    EXPECT_EQ(tunnelAdapter(after).EffectiveDNS, std::vector<std::string>{"10.66.0.53"});
    // Calling back() on an empty list is undefined, so the test stops here if nothing was run.
    ASSERT_FALSE(after.Calls.empty());
    EXPECT_EQ(after.Calls.back().Operation, "dns-restore");
  }
  {
    SCOPED_TRACE("static");
    SimulatedHost host;
    host.Seed(hostDuringRun());
    ASSERT_EQ(restoreWinIPv4DNS(staticPreimage()).Message(), "");
    winhost::HostState after = host.Read();
    EXPECT_EQ(tunnelKey(after).NameServer, "1.1.1.1,8.8.8.8");
    EXPECT_EQ(tunnelAdapter(after).EffectiveDNS, (std::vector<std::string>{"1.1.1.1", "8.8.8.8"}));
  }
}

// A case with both error and failureClass empty expects success. The cases are filled in by
// position, so new members belong at the end with a default.
struct RestoreCase {
  std::string name;
  std::function<void(winhost::HostState&)> change;
  WinRunState state;
  std::string error = {};         // the whole text, or empty
  std::string failureClass = {};  // of a script failure, or empty
  bool untouched = true;     // a failure leaves the adapter and its key as they were
};

TEST(RestoreWinIPv4DNS, ProvesTheRestorationOrLeavesTheHostAlone) {
  WinRunState unverified = dhcpPreimage();
  unverified.DNSPreimageVerified = false;
  // Leaves the registry key behind on purpose. The adapter alone missing is refused as
  // adapter-identity, while adapter and key both missing counts as restored, since nothing is left
  // to put back.
  auto removeAdapter = [](winhost::HostState& s) { std::erase_if(s.Adapters, [](auto& a) { return a.Index == 31; }); };
  const RestoreCase cases[] = {
      {"a static server left after the reset",
       [](winhost::HostState& s) {
         winhost::Fault keepsStatic;
         keepsStatic.Operation = "dns-restore";
         // The script step itself does not fail here; the static server simply survives it. The
         // case thus expects the plain text of the readback check and not a script failure class.
         keepsStatic.Step = "reset-keeps-static";
         s.Faults.push_back(keepsStatic);
       },
       dhcpPreimage(), "IPv4 DNS restore retained a static override"},
      {"adapter and settings key gone",
       [&](winhost::HostState& s) {
         removeAdapter(s);
         std::erase_if(s.Registry, [](auto& k) { return k.Guid == kTunnelGUID; });
       },
       staticPreimage(), ""},
      {"adapter gone, settings key left", removeAdapter, staticPreimage(), "", "adapter-identity"},
      {"preimage never verified", [](winhost::HostState&) {}, unverified, "", "legacy-unknown"},
      {"two adapters with the GUID",
       [](winhost::HostState& s) {
         // A copy, taken before push_back can move the elements. It keeps the GUID and changes
         // Index and Luid, so a lookup by GUID finds two distinct adapters.
         winhost::Adapter twin = tunnelAdapter(s);
         twin.Index = 40;
         twin.Luid = 4004;
         s.Adapters.push_back(twin);
       },
       staticPreimage(), "", "adapter-ownership-changed"},
      {"the adapter lost its settings key",
       [](winhost::HostState& s) { std::erase_if(s.Registry, [](auto& k) { return k.Guid == kTunnelGUID; }); },
       staticPreimage(), "", "target-missing", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedHost host;
    // Kept after seeding as the reference for the untouched comparison below.
    winhost::HostState seeded = hostDuringRun();
    c.change(seeded);
    host.Seed(seeded);
    base::Error err = restoreWinIPv4DNS(c.state);
    if (c.error.empty() && c.failureClass.empty()) {
      EXPECT_EQ(err.Message(), "");
    } else {
      ASSERT_TRUE(err);
      if (!c.error.empty()) {
        EXPECT_EQ(err.Message(), c.error);
      }
      if (!c.failureClass.empty()) {
        EXPECT_EQ(scriptFailureClass(err), c.failureClass) << err.Message();
      }
      // The case with the surviving static server has no failure class, so its host is not
      // compared; the target-missing case opts out through its flag.
      if (c.untouched && !c.failureClass.empty()) {
        winhost::HostState after = host.Read();
        EXPECT_EQ(after.Adapters, seeded.Adapters);
        EXPECT_EQ(after.Registry, seeded.Registry);
      }
    }
  }
}

TEST(RestoreWinIPv4DNS, RefusesAnUnreadableGUIDBeforeAnyScript) {
  SimulatedHost host;
  host.Seed(hostDuringRun());
  WinRunState state = staticPreimage();
  // Well formed but all zero, which is refused like unreadable text. The empty call list below
  // proves that this happens before the host is asked anything.
  state.AdapterGUID = "{00000000-0000-0000-0000-000000000000}";
  EXPECT_EQ(restoreWinIPv4DNS(state).Message(), "legacy/unknown adapter ownership; recovery state retained");
  EXPECT_TRUE(host.Read().Calls.empty());
}

struct VerifyCase {
  std::string name;
  WinRunState state;
  // Filled by position: whether the target is gone, interface index, name, the static server text,
  // and the servers in effect.
  winIPv4DNSReadback readback;
  std::string error;
};

TEST(VerifyWinDNSRestore, ComparesWhatTheModeRecorded) {
  // The empty record and the empty readback agree with each other, yet this must still be a
  // mismatch: a static record without servers proves nothing.
  WinRunState staticWithout = staticPreimage();
  staticWithout.DNSOriginal.clear();
  const std::vector<std::string> both{"1.1.1.1", "8.8.8.8"};
  // A static record needs both the static text and the effective servers to equal the recorded
  // list in order; the text may be split by commas or spaces. A DHCP record needs an empty static
  // text and ignores what is in effect, since DHCP may offer other servers by then.
  const VerifyCase cases[] = {
      {"gone", staticPreimage(), {true, 0, "", "", {}}, ""},
      {"static back", staticPreimage(), {false, 31, "Tamrel-TUN", "1.1.1.1 8.8.8.8", both}, ""},
      {"static in another order", staticPreimage(), {false, 31, "Tamrel-TUN", "8.8.8.8,1.1.1.1", both},
       "IPv4 DNS restore readback mismatch"},
      {"static set, not in effect", staticPreimage(), {false, 31, "Tamrel-TUN", "1.1.1.1,8.8.8.8", {"10.66.0.1"}},
       "IPv4 DNS restore readback mismatch"},
      {"static record without servers", staticWithout, {false, 31, "Tamrel-TUN", "", {}}, "IPv4 DNS restore readback mismatch"},
      {"static readback unreadable", staticPreimage(), {false, 31, "Tamrel-TUN", "1.1.1.1,fe80::1", both},
       "invalid IPv4 DNS preimage"},
      {"DHCP back, any effective servers", dhcpPreimage(), {false, 31, "Tamrel-TUN", "", {"10.66.0.53"}}, ""},
      {"DHCP with a static server left", dhcpPreimage(), {false, 31, "Tamrel-TUN", "10.66.0.1", {"10.66.0.1"}},
       "IPv4 DNS restore retained a static override"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::Error err = verifyWinDNSRestore(c.state, c.readback);
    EXPECT_EQ(err ? err.Message() : "", c.error);
  }
}

}  // namespace
}  // namespace tamrel::winclient
