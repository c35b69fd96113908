/*
 * Checks the command list that BuildSetupCommands makes from a TunnelConfig, argument by argument
 * and without running anything. The tests start from one valid configuration and change the fields
 * under test. Good values must give the commands in the order address, MTU, DNS, pin route, tunnel
 * routes. A bad value must give an error and no list, and when several are bad the first one
 * checked is reported.
 */
#include "wintun/setup_commands.h"

#include <gtest/gtest.h>

namespace tamrel::wintun {
namespace {

using Commands = std::vector<SetupCommand>;

// Has a default route, a server and a gateway, so the pin route is included. An MTU of 0 adds no
// command.
TunnelConfig exampleConfig() {
  return TunnelConfig{.AdapterName = "Tamrel-TUN",
                      .AddressCIDR = "10.66.0.2/24",
                      .DNS = {"1.1.1.1", "8.8.8.8"},
                      .Routes = {"0.0.0.0/0"},
                      .MTU = 0,
                      .PinServer = "203.0.113.9:443",
                      .PinGateway = "192.168.1.1"};
}

const SetupCommand kAddress{
    "netsh",
    {"interface", "ipv4", "set", "address", "name=Tamrel-TUN", "address=10.66.0.2", "mask=255.255.255.0",
     "gateway=none"}};
// The first DNS server uses "set", which replaces the adapter's list; later ones use "add" with
// their position, counted from 1.
const SetupCommand kSetDNS{
    "netsh",
    {"interface", "ipv4", "set", "dnsservers", "name=Tamrel-TUN", "static", "address=1.1.1.1", "register=none"}};
const SetupCommand kAddDNS{
    "netsh", {"interface", "ipv4", "add", "dnsservers", "name=Tamrel-TUN", "address=8.8.8.8", "index=2"}};
// Keeps the tunnel server reachable through the physical gateway. Without this host route, the
// default route would draw the tunnel's own packets into the tunnel. The port is dropped from the
// server value.
const SetupCommand kPin{"route", {"add", "203.0.113.9", "mask", "255.255.255.255", "192.168.1.1"}};
// Routes into the tunnel name the tunnel's own address as their gateway.
const SetupCommand kDefaultRoute{"route", {"add", "0.0.0.0", "mask", "0.0.0.0", "10.66.0.2"}};

// The order matters as much as the content: the pin stands before the default route, so the
// server's path exists when the default changes.
TEST(BuildSetupCommands, ExampleConfiguration) {
  auto commands = BuildSetupCommands(exampleConfig());
  ASSERT_TRUE(commands) << commands.error().Message();
  EXPECT_EQ(*commands, (Commands{kAddress, kSetDNS, kAddDNS, kPin, kDefaultRoute}));
}

// A missing part leaves the pin out and is not an error. Blank text counts as missing, and so does
// a bracketed host without its closing bracket.
TEST(BuildSetupCommands, PinRouteOnlyWithDefaultRouteServerAndGateway) {
  struct Case {
    const char* what;
    void (*change)(TunnelConfig&);
    bool pinned;
  } cases[] = {
      {"no default route", [](TunnelConfig& c) { c.Routes = {"10.0.0.0/8"}; }, false},
      {"empty gateway", [](TunnelConfig& c) { c.PinGateway = "  "; }, false},
      {"empty server", [](TunnelConfig& c) { c.PinServer = ""; }, false},
      {"bracket without end", [](TunnelConfig& c) { c.PinServer = "[203.0.113.9"; }, false},
      {"bare host", [](TunnelConfig& c) { c.PinServer = " 203.0.113.9 "; }, true},
      {"bracketed host", [](TunnelConfig& c) { c.PinServer = "[203.0.113.9]:443"; }, true},
      {"gateway with spaces", [](TunnelConfig& c) { c.PinGateway = " 192.168.1.1\t"; }, true},
  };
  for (const auto& c : cases) {
    TunnelConfig config = exampleConfig();
    c.change(config);
    auto commands = BuildSetupCommands(config);
    ASSERT_TRUE(commands) << c.what << ": " << commands.error().Message();
    // Comparing the count with 1 also catches a pin that is added twice.
    EXPECT_EQ(std::count(commands->begin(), commands->end(), kPin), c.pinned ? 1 : 0) << c.what;
  }
}

// Once a pin is called for, both values must be plain IPv4 addresses. Host names are not looked
// up, and extra words such as "-p" or "delete" never reach the route command. The error quotes the
// host without brackets and port, so "[2001:db8::9]:443" is shown as 2001:db8::9.
TEST(BuildSetupCommands, PinValuesMustBeIPv4Literals) {
  struct Case {
    std::string server, gateway, error;
  } cases[] = {
      {"[2001:db8::9]:443", "192.168.1.1", "tamrel/wintun: 无效的 IPv4 服务器固定地址 \"2001:db8::9\""},
      {"vpn.example.com:443", "192.168.1.1", "tamrel/wintun: 无效的 IPv4 服务器固定地址 \"vpn.example.com\""},
      {"-p 1.2.3.4", "192.168.1.1", "tamrel/wintun: 无效的 IPv4 服务器固定地址 \"-p 1.2.3.4\""},
      {"203.0.113.9:443", "fe80::1", "tamrel/wintun: 无效的 IPv4 网关地址 \"fe80::1\""},
      {"203.0.113.9:443", "192.168.1.1 delete", "tamrel/wintun: 无效的 IPv4 网关地址 \"192.168.1.1 delete\""},
  };
  for (const auto& c : cases) {
    TunnelConfig config = exampleConfig();
    config.PinServer = c.server;
    config.PinGateway = c.gateway;
    auto commands = BuildSetupCommands(config);
    ASSERT_FALSE(commands) << c.server << " / " << c.gateway;
    EXPECT_EQ(commands.error().Message(), c.error);
  }
}

TEST(BuildSetupCommands, MTUBounds) {
  // One below the minimum, one above the maximum, and a negative value, which must not pass for
  // "unchanged" as 0 does.
  for (int mtu : {575, 1501, -1}) {
    TunnelConfig config = exampleConfig();
    config.MTU = mtu;
    auto commands = BuildSetupCommands(config);
    ASSERT_FALSE(commands) << mtu;
    EXPECT_EQ(commands.error().Message(), "tamrel/wintun: 非法 MTU " + std::to_string(mtu) + "（576..1500）");
  }
  // Both bounds are themselves allowed.
  for (int mtu : {576, 1500}) {
    TunnelConfig config = exampleConfig();
    config.MTU = mtu;
    auto commands = BuildSetupCommands(config);
    ASSERT_TRUE(commands) << mtu;
    ASSERT_GE(commands->size(), 2u);
    // The MTU command comes directly after the address, ahead of DNS.
    EXPECT_EQ((*commands)[1], (SetupCommand{"netsh",
                                            {"interface", "ipv4", "set", "subinterface", "name=Tamrel-TUN",
                                             "mtu=" + std::to_string(mtu), "store=persistent"}}));
  }
}

TEST(BuildSetupCommands, DNSEntries) {
  // The bad entry stands second, so checking only the first server would not be enough. An empty
  // entry is an error and is not skipped, and an IPv4 address in IPv6 form is refused too.
  for (std::string bad : {"0.0.0.0", "2606:4700::1111", "dns.example", "", "::ffff:1.1.1.1"}) {
    TunnelConfig config = exampleConfig();
    config.DNS = {"1.1.1.1", bad};
    auto commands = BuildSetupCommands(config);
    ASSERT_FALSE(commands) << bad;
    EXPECT_EQ(commands.error().Message(), "tamrel/wintun: Windows 隧道 DNS 只支持非零 IPv4 地址");
  }
  TunnelConfig config = exampleConfig();
  // Blanks around an entry are trimmed, so the first two commands equal those of the example. The
  // third server gets index=3.
  config.DNS = {" 1.1.1.1 ", "\t8.8.8.8", "9.9.9.9"};
  auto commands = BuildSetupCommands(config);
  ASSERT_TRUE(commands);
  EXPECT_EQ((*commands)[1], kSetDNS);
  EXPECT_EQ((*commands)[2], kAddDNS);
  EXPECT_EQ((*commands)[3].Args.back(), "index=3");
}

TEST(BuildSetupCommands, RoutesKeepTheirAddressAsWritten) {
  TunnelConfig config = exampleConfig();
  config.Routes = {"10.1.2.3/8", "192.168.7.0/24", "198.51.100.7/32"};
  auto commands = BuildSetupCommands(config);
  ASSERT_TRUE(commands);
  // The routes end the list, in the order given. None of them is a default route, so no pin is
  // added.
  Commands routes(commands->end() - 3, commands->end());
  EXPECT_EQ(routes, (Commands{{"route", {"add", "10.1.2.3", "mask", "255.0.0.0", "10.66.0.2"}},
                              {"route", {"add", "192.168.7.0", "mask", "255.255.255.0", "10.66.0.2"}},
                              {"route", {"add", "198.51.100.7", "mask", "255.255.255.255", "10.66.0.2"}}}));
}

// Cases with two bad values fix the order of the checks: name, address, MTU, DNS, routes, pin.
// With MTU 9000 and DNS "x", for example, only the MTU is reported. A bad route also fails the
// whole call when a good one precedes it.
TEST(BuildSetupCommands, FirstBadValueIsReported) {
  struct Case {
    const char* what;
    void (*change)(TunnelConfig&);
    std::string error;
  } cases[] = {
      {"no name", [](TunnelConfig& c) { c.AdapterName = ""; c.AddressCIDR = "bad"; },
       "tamrel/wintun: 適配器名為空"},
      {"IPv6 address", [](TunnelConfig& c) { c.AddressCIDR = "fd00::2/64"; },
       "tamrel/wintun: 无效的 IPv4 隧道地址 \"fd00::2/64\""},
      {"no prefix length", [](TunnelConfig& c) { c.AddressCIDR = "10.66.0.2"; },
       "tamrel/wintun: 无效的 IPv4 隧道地址 \"10.66.0.2\""},
      {"address before MTU", [](TunnelConfig& c) { c.AddressCIDR = "10.66.0.2/33"; c.MTU = 1; },
       "tamrel/wintun: 无效的 IPv4 隧道地址 \"10.66.0.2/33\""},
      {"MTU before DNS", [](TunnelConfig& c) { c.MTU = 9000; c.DNS = {"x"}; },
       "tamrel/wintun: 非法 MTU 9000（576..1500）"},
      {"DNS before routes", [](TunnelConfig& c) { c.DNS = {"x"}; c.Routes = {"y"}; },
       "tamrel/wintun: Windows 隧道 DNS 只支持非零 IPv4 地址"},
      {"a bad route after a good one", [](TunnelConfig& c) { c.Routes = {"10.0.0.0/8", "::/0"}; },
       "tamrel/wintun: 无效的 IPv4 路由网段 \"::/0\""},
      {"routes before the pin", [](TunnelConfig& c) { c.Routes = {"0.0.0.0/0", "bad"}; c.PinServer = "h:1"; },
       "tamrel/wintun: 无效的 IPv4 路由网段 \"bad\""},
  };
  for (const auto& c : cases) {
    TunnelConfig config = exampleConfig();
    c.change(config);
    auto commands = BuildSetupCommands(config);
    ASSERT_FALSE(commands) << c.what;
    EXPECT_EQ(commands.error().Message(), c.error) << c.what;
  }
}

}  // namespace
}  // namespace tamrel::wintun
