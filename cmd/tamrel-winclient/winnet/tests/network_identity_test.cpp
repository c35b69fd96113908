/*
 * Checks how the current physical network is identified from the host's default route. On a
 * SimulatedHost, currentNetworkIdentity runs a probe script that picks one default route and
 * resolves its gateway, and the result becomes an identity with a fingerprint. Refusals made by
 * the script carry a failure class, while an incomplete probe result gives a plain error text. The
 * last tests call the decoding, completeness and hashing steps directly, without a host.
 */
#include "cmd/tamrel-winclient/winnet/network_identity.h"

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

constexpr std::int64_t kEthernet = 12;
constexpr std::int64_t kTunnel = 31;

// Dereferences the lookup unchecked, so the index must exist in the state. The reference allows a
// case to edit the adapter in place before the host is seeded.
winhost::Adapter& adapterOf(winhost::HostState& state, std::int64_t index) { return *winhost::AdapterByIndex(state, index); }

TEST(NetworkIdentityScript, MatchesGolden) {
  EXPECT_EQ(networkIdentityScript(), identitytest::goldenScript("network_identity.ps1"));
}

TEST(CurrentNetworkIdentity, TypicalHostIsItsEthernetNetwork) {
  SimulatedHost host;
  host.Seed(TypicalHost());
  auto identity = currentNetworkIdentity();
  ASSERT_TRUE(identity.has_value()) << identity.error().Message();
  EXPECT_EQ(identity->Gateway, "192.168.1.1");
  EXPECT_EQ(identity->Interface, "{4D36E972-E325-11CE-BFC1-08002BE10318}");
  EXPECT_EQ(identity->Index, kEthernet);
  // The hashed text joins the adapter's MAC, the gateway's link-layer address, the profile and the
  // addresses with bars. The profile value itself contains a bar, HomeNet|Private. The gateway's
  // IP address and the interface GUID are not part of the text.
  EXPECT_EQ(identity->Fingerprint, networkFingerprint("00-15-5D-01-02-03|00-11-22-33-44-55|HomeNet|Private|192.168.1.20/24"));
  const auto calls = host.Read().Calls;
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().Program, "powershell");
  EXPECT_EQ(calls.back().Operation, "network-identity");
}

// The index and gateway defaults describe the usual Ethernet result, so just the case where
// another route wins has to name them; refusal cases leave them unused.
struct ProbeCase {
  std::string name;
  std::function<void(winhost::HostState&)> change;
  std::string failureClass;  // empty: the probe succeeds
  std::int64_t index = kEthernet;
  std::string gateway = "192.168.1.1";
};

TEST(CurrentNetworkIdentity, ChoosesOneDefaultOrRefuses) {
  // A tunnel route of metric 20 ties with the Ethernet default, whose equal twin below has metric
  // 0, so the cost is not the route metric alone. On the tunnel 1 wins and 100 loses. A tie is
  // refused unless gateway and interface are both the same. On-link defaults and disconnected
  // interfaces drop out before costs are compared, otherwise the on-link route of metric 0 would
  // win.
  const ProbeCase cases[] = {
      {"equal-cost defaults on two interfaces",
       [](winhost::HostState& s) { s.Routes.push_back({"0.0.0.0/0", "10.66.0.1", kTunnel, 20, "NetMgmt"}); },
       "ambiguous-default"},
      {"equal-cost defaults through one gateway address on two interfaces",
       [](winhost::HostState& s) { s.Routes.push_back({"0.0.0.0/0", "192.168.1.1", kTunnel, 20, "NetMgmt"}); },
       "ambiguous-default"},
      {"equal-cost defaults through two gateways on one interface",
       [](winhost::HostState& s) {
         s.Routes.push_back({"0.0.0.0/0", "192.168.1.254", kEthernet, 0, "Dhcp"});
         // Gives the second gateway a neighbour entry, so the refusal cannot come from an
         // unresolved gateway.
         s.Neighbours.push_back({kEthernet, "192.168.1.254", "00-11-22-33-44-66"});
       },
       "ambiguous-default"},
      {"equal-cost defaults through the same gateway on one interface",
       [](winhost::HostState& s) { s.Routes.push_back({"0.0.0.0/0", "192.168.1.1", kEthernet, 0, "Dhcp"}); }, ""},
      {"a cheaper default on the tunnel wins",
       [](winhost::HostState& s) {
         s.Routes.push_back({"0.0.0.0/0", "10.66.0.1", kTunnel, 1, "NetMgmt"});
         // Without this entry the winning route would end as unresolved-gateway. The neighbour has
         // to be known on the same interface as the route, as the last case shows.
         s.Neighbours.push_back({kTunnel, "10.66.0.1", "02-00-00-00-00-01"});
       },
       "", kTunnel, "10.66.0.1"},
      {"a dearer second default does not matter",
       [](winhost::HostState& s) { s.Routes.push_back({"0.0.0.0/0", "10.66.0.1", kTunnel, 100, "NetMgmt"}); }, ""},
      {"an on-link default is no candidate",
       [](winhost::HostState& s) { s.Routes.push_back({"0.0.0.0/0", "0.0.0.0", kTunnel, 0, "NetMgmt"}); }, ""},
      {"a disconnected interface's equal default is no candidate",
       [](winhost::HostState& s) {
         s.Routes.push_back({"0.0.0.0/0", "10.66.0.1", kTunnel, 20, "NetMgmt"});
         // The same route as in the first case, which is refused as ambiguous there; here the
         // state of its interface takes it out of the choice.
         adapterOf(s, kTunnel).ConnectionState = "Disconnected";
       },
       ""},
      {"no default route", [](winhost::HostState& s) { std::erase_if(s.Routes, [](auto& r) { return r.DestinationPrefix == "0.0.0.0/0"; }); },
       "no-default-route"},
      {"the only default on a disconnected interface",
       [](winhost::HostState& s) { adapterOf(s, kEthernet).ConnectionState = "Disconnected"; }, "no-default-route"},
      {"no neighbour for the gateway", [](winhost::HostState& s) { s.Neighbours.clear(); }, "unresolved-gateway"},
      {"the gateway's neighbour entry unresolved",
       [](winhost::HostState& s) { s.Neighbours[0].LinkLayerAddress = "00-00-00-00-00-00"; }, "unresolved-gateway"},
      {"the gateway's address known on another interface only",
       [](winhost::HostState& s) { s.Neighbours[0].InterfaceIndex = kTunnel; }, "unresolved-gateway"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedHost host;
    winhost::HostState state = TypicalHost();
    c.change(state);
    host.Seed(state);
    auto identity = currentNetworkIdentity();
    if (c.failureClass.empty()) {
      ASSERT_TRUE(identity.has_value()) << identity.error().Message();
      EXPECT_EQ(identity->Index, c.index);
      EXPECT_EQ(identity->Gateway, c.gateway);
    } else {
      ASSERT_FALSE(identity.has_value());
      // Compares the class word alone, so the rest of the script's message may change; the full
      // text is printed on a mismatch.
      EXPECT_EQ(scriptFailureClass(identity.error()), c.failureClass) << identity.error().Message();
    }
  }
}

// Each call has a simulated host of its own, which is gone by the time the result is returned, so
// identities from several calls can be held and compared side by side.
base::Result<networkIdentity> identityWith(const std::function<void(winhost::Adapter&)>& change) {
  SimulatedHost host;
  winhost::HostState state = TypicalHost();
  change(adapterOf(state, kEthernet));
  host.Seed(state);
  return currentNetworkIdentity();
}

TEST(CurrentNetworkIdentity, FingerprintFollowsTheSetOfAddresses) {
  auto one = identityWith([](winhost::Adapter&) {});
  auto two = identityWith([](winhost::Adapter& a) { a.Addresses = {"192.168.1.20/24", "192.168.1.21/24"}; });
  // The same two addresses in reverse order, as a host may list them either way. The fingerprint
  // must not change, or the same network would be taken for another one.
  auto reordered = identityWith([](winhost::Adapter& a) { a.Addresses = {"192.168.1.21/24", "192.168.1.20/24"}; });
  auto otherProfile = identityWith([](winhost::Adapter& a) { a.Profiles = {"HomeNet|Public"}; });
  ASSERT_TRUE(one && two && reordered && otherProfile);
  EXPECT_NE(one->Fingerprint, two->Fingerprint);
  EXPECT_EQ(two->Fingerprint, reordered->Fingerprint);
  EXPECT_NE(one->Fingerprint, otherProfile->Fingerprint);
  // The addresses are joined by commas in sorted order, .20 before .21, which is what makes the
  // listing order irrelevant.
  EXPECT_EQ(two->Fingerprint, networkFingerprint("00-15-5D-01-02-03|00-11-22-33-44-55|HomeNet|Private|"
                                                 "192.168.1.20/24,192.168.1.21/24"));
}

TEST(CurrentNetworkIdentity, AdapterWithoutAddressesIsIncomplete) {
  // The script succeeds here and the refusal comes from the completeness check after it, hence a
  // plain text and no failure class.
  auto identity = identityWith([](winhost::Adapter& a) { a.Addresses.clear(); });
  ASSERT_FALSE(identity.has_value());
  EXPECT_EQ(identity.error().Message(), "incomplete physical network identity");
}

TEST(NetworkIdentityFromProbe, EveryPartIsNeeded) {
  // The empty sixth value is the profile, so this probe also shows that a network without a
  // profile is accepted.
  const networkProbeOutput complete{"192.168.1.1", 12, "{4D36E972-E325-11CE-BFC1-08002BE10318}", "00-15-5D-01-02-03",
                                    "00-11-22-33-44-55", "", {"192.168.1.20/24"}};
  ASSERT_TRUE(networkIdentityFromProbe(complete).has_value());
  // The index must be positive: 0 and -1 are both refused. For the other parts an empty value
  // counts as missing.
  const std::pair<std::string, std::function<void(networkProbeOutput&)>> missing[] = {
      {"index", [](networkProbeOutput& p) { p.Index = 0; }},
      {"negative index", [](networkProbeOutput& p) { p.Index = -1; }},
      {"GUID", [](networkProbeOutput& p) { p.GUID.clear(); }},
      {"gateway", [](networkProbeOutput& p) { p.Gateway.clear(); }},
      {"neighbour", [](networkProbeOutput& p) { p.Neighbour.clear(); }},
      {"addresses", [](networkProbeOutput& p) { p.Addresses.clear(); }},
  };
  for (const auto& [name, change] : missing) {
    SCOPED_TRACE(name);
    // A fresh copy for each case, so one removed part does not carry over into the next.
    networkProbeOutput probe = complete;
    change(probe);
    auto identity = networkIdentityFromProbe(probe);
    ASSERT_FALSE(identity.has_value());
    EXPECT_EQ(identity.error().Message(), "incomplete physical network identity");
  }
}

TEST(DecodeNetworkProbeOutput, NamesWithoutCaseAndOneAddressUnwrapped) {
  // PowerShell can unwrap a one-element array, so a bare string has to become a list of one
  // address. The keys match in any letter case, and a null MAC reads as empty text instead of
  // failing.
  auto probe = decodeNetworkProbeOutput(nlohmann::json::parse(
      R"({"gateway":"192.168.1.1","INDEX":12,"guid":"{X}","mac":null,"neighbour":"n","profile":"p","addresses":"192.168.1.20/24"})"));
  ASSERT_TRUE(probe.has_value()) << probe.error().Message();
  EXPECT_EQ(probe->Gateway, "192.168.1.1");
  EXPECT_EQ(probe->Index, 12);
  EXPECT_EQ(probe->MAC, "");
  EXPECT_EQ(probe->Addresses, std::vector<std::string>{"192.168.1.20/24"});
  // A number in quotes is refused, not converted, even though it would parse as 12.
  EXPECT_FALSE(decodeNetworkProbeOutput(nlohmann::json::parse(R"({"Index":"12"})")).has_value());
}

TEST(NetworkFingerprint, IsLowerCaseSHA256) {
  // The well-known SHA-256 test value for "abc", so the hash and its lower-case hex form are
  // checked against something this code did not produce.
  EXPECT_EQ(networkFingerprint("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace tamrel::winclient
