#include "cmd/tamrel-winclient/connect/link_type.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/winhost/testsupport/simulated_host.h"

namespace tamrel::winclient {
namespace {

namespace wh = platform::winhost;

TEST(LinkTypeFromMediumTest, ReadsTheMediumWords) {
  struct Case {
    std::string medium;
    std::string want;
  };
  const Case cases[] = {
      {"Native 802.11 Wireless LAN", "wifi"},
      {"802.3 Native 802.11", "wifi"},
      {"  WIRELESS wan ", "wifi"},
      {"无线局域网", "wifi"},
      {"802.3 Ethernet", "ethernet"},
      {"0 802.3", "ethernet"},
      {"Gigabit ETHERNET", "ethernet"},
      {"以太网", "ethernet"},
      {"有线网络", "ethernet"},
      {"", ""},
      {"   ", ""},
      {"Unspecified", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(linkTypeFromMedium(c.medium), c.want) << "'" << c.medium << "'";
}

TEST(LinkTypeScriptTest, MatchesTheGoldenText) {
  EXPECT_EQ(linkTypeScript(), R"ps(# tamrel-op: link-type
$candidates = @(Get-NetRoute -AddressFamily IPv4 -DestinationPrefix '0.0.0.0/0' -PolicyStore ActiveStore -ErrorAction SilentlyContinue | Where-Object { $_.NextHop -ne '0.0.0.0' } | ForEach-Object {
  $route = $_
  $ipInterface = Get-NetIPInterface -AddressFamily IPv4 -InterfaceIndex $route.InterfaceIndex
  if ($ipInterface.ConnectionState -eq 'Connected') {
    [pscustomobject]@{ Index = [int]$route.InterfaceIndex; Cost = [int]$route.RouteMetric + [int]$ipInterface.InterfaceMetric }
  }
} | Sort-Object -Property Cost)

if ($candidates.Count -eq 0) { throw 'no default' }
if ($candidates.Count -ge 2 -and $candidates[0].Cost -eq $candidates[1].Cost) { throw 'ambiguous default' }
$adapter = Get-NetAdapter -IncludeHidden | Where-Object { $_.ifIndex -eq $candidates[0].Index } | Select-Object -First 1
if ($null -eq $adapter) { throw 'no adapter' }
if ($adapter.Virtual) { $medium = '' } else { $medium = [string]$adapter.NdisPhysicalMedium + ' ' + [string]$adapter.PhysicalMediaType }
$medium | ConvertTo-Json -Compress
)ps");
}

// The host's default routes decide which adapter's medium is read.
TEST(DetectLinkTypeTest, DescribesTheCheapestConnectedDefaultRoute) {
  struct Case {
    const char* name;
    std::string ethernetName;
    std::string ethernetMac;
    std::vector<wh::Route> extraRoutes;
    std::string ethernetState = "Connected";
    std::string want;
  };
  // TypicalHost: Ethernet index 12 (metric 25) with its default route of
  // metric 0; the tunnel adapter index 31 (metric 5) has no MAC.
  const Case cases[] = {
      {"ethernet", "Ethernet", "00-15-5D-01-02-03", {}, "Connected", "ethernet"},
      {"wi-fi", "Wi-Fi 2", "00-15-5D-01-02-03", {}, "Connected", "wifi"},
      {"wireless", "Wireless Network Connection", "00-15-5D-01-02-03", {}, "Connected", "wifi"},
      {"virtual adapter without a MAC", "Ethernet", "", {}, "Connected", ""},
      {"cheaper route through the virtual adapter", "Ethernet", "00-15-5D-01-02-03",
       {{"0.0.0.0/0", "10.66.0.1", 31, 0, "NetMgmt"}}, "Connected", ""},
      {"equal costs are ambiguous", "Ethernet", "00-15-5D-01-02-03",
       {{"0.0.0.0/0", "10.66.0.1", 31, 20, "NetMgmt"}}, "Connected", ""},
      {"on-link default route does not count", "Ethernet", "00-15-5D-01-02-03",
       {{"0.0.0.0/0", "0.0.0.0", 31, 0, "NetMgmt"}}, "Connected", "ethernet"},
      {"disconnected interface, no default", "Ethernet", "00-15-5D-01-02-03", {}, "Disconnected", ""},
      {"route to an adapter the host does not list", "Ethernet", "00-15-5D-01-02-03",
       {{"0.0.0.0/0", "10.9.9.1", 77, 0, "NetMgmt"}}, "Connected", ""},
  };
  for (const Case& c : cases) {
    wh::testsupport::SimulatedHost host;
    wh::HostState state = wh::testsupport::TypicalHost();
    state.Adapters[0].Name = c.ethernetName;
    state.Adapters[0].Mac = c.ethernetMac;
    state.Adapters[0].ConnectionState = c.ethernetState;
    state.Routes.insert(state.Routes.end(), c.extraRoutes.begin(), c.extraRoutes.end());
    host.Seed(state);
    EXPECT_EQ(detectLinkType(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace tamrel::winclient
