// Test support for a whole connect: the test's own network namespace is the
// user's computer, with a veth "physical" link to a second namespace where
// tamrel-testserver runs; the simulated host is seeded with that link as
// its Ethernet adapter on the Linux backend, so the routes the run makes are
// real and traffic through the tunnel is real. Nothing leaves the two
// namespaces.
#pragma once

#include <net/if.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testsupport/scoped_environment.h"
#include "cmd/tamrel-winclient/clientcore/config.h"
#include "platform/drive_paths.h"
#include "platform/testsupport/netns.h"
#include "platform/testsupport/privileged.h"
#include "platform/winhost/route_table.h"
#include "platform/winhost/testsupport/simulated_host.h"
#include "testpeers/server/tests/server_process.h"

namespace tamrel::winclient::e2e {

namespace ts = platform::testsupport;
namespace wh = platform::winhost;

// The link between the two namespaces, the tunnel's own addresses and a
// network that only exists behind the test server (its echo device answers
// every ping there).
inline constexpr const char* kPhysicalDevice = "tphys0";
inline constexpr const char* kServerDevice = "tsrv0";
inline constexpr const char* kPhysicalMac = "02:00:00:00:00:02";
inline constexpr const char* kServerMac = "02:00:00:00:00:01";
inline constexpr const char* kPhysicalAddress = "192.168.77.2";
inline constexpr const char* kServerAddress = "192.168.77.1";
inline constexpr const char* kVirtualIP = "10.66.0.2";
inline constexpr const char* kBehindServerNetwork = "10.99.0.0/24";
inline constexpr const char* kBehindServerAddress = "10.99.0.1";
inline constexpr const char* kAdapterName = "Tamrel-TUN";
inline constexpr const char* kEthernetGUID = "{4D36E972-E325-11CE-BFC1-08002BE10318}";
// 32 bytes, as the server takes them in hex.
inline const std::string kPSK = "tamrel-e2e-pre-shared-key-32byte";
inline constexpr const char* kStateDir = "C:\\Users\\demo\\AppData\\Local\\Tamrel\\winclient";

inline std::string Hex(const std::string& bytes) {
  std::string out;
  char pair[3];
  for (unsigned char c : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", c);
    out += pair;
  }
  return out;
}

inline std::string WindowsMac(std::string linux_mac) {
  for (char& c : linux_mac) c = c == ':' ? '-' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return linux_mac;
}

class ConnectEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The host's routes as the simulated host reads them from the real table.
  std::vector<wh::Route> HostRoutes();
  // Where a Windows path of the state directory lives here.
  std::filesystem::path LinuxPath(const std::string& windows_path) const;
  // A connect to the test server named by the user, routing the network
  // behind it into the tunnel.
  Config DirectConfig() const {
    Config config;
    config.Server = serverAt_;
    config.PSK = kPSK;
    config.Adapter = kAdapterName;
    config.Address = std::string(kVirtualIP) + "/24";
    config.Routes = std::vector<std::string>{kBehindServerNetwork};
    return config;
  }

  std::string serverNamespace_;
  std::filesystem::path driveRoot_;
  std::optional<base::testsupport::ScopedEnvironment> drive_;
  std::optional<wh::testsupport::SimulatedHost> host_;
  wh::HostState seed_;
  std::vector<wh::Route> seedRoutes_;
  std::optional<testpeers::server::ServerProcess> server_;
  std::string serverAt_;  // "192.168.77.1:port"
};

inline void ConnectEndToEnd::SetUp() {
  if (auto why = ts::EnterPrivateNetworkNamespace()) TAMREL_SKIP_PRIVILEGED(*why);
  serverNamespace_ = "tamrel-e2e-" + std::to_string(getpid());
  auto ip = [](std::vector<std::string> args) {
    args.insert(args.begin(), "ip");
    const int status = ts::RunProgram(args);
    EXPECT_EQ(status, 0) << "ip " << ::testing::PrintToString(args);
    return status == 0;
  };
  auto in_server = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"netns", "exec", serverNamespace_, "ip"});
    return ip(std::move(args));
  };
  ASSERT_TRUE(ip({"netns", "add", serverNamespace_}));
  ASSERT_TRUE(ip({"link", "add", kPhysicalDevice, "address", kPhysicalMac, "type", "veth", "peer", "name",
                  kServerDevice, "address", kServerMac, "netns", serverNamespace_}));
  ASSERT_TRUE(ip({"addr", "add", std::string(kPhysicalAddress) + "/24", "dev", kPhysicalDevice}));
  ASSERT_TRUE(ip({"link", "set", kPhysicalDevice, "up"}));
  ASSERT_TRUE(in_server({"addr", "add", std::string(kServerAddress) + "/24", "dev", kServerDevice}));
  ASSERT_TRUE(in_server({"link", "set", kServerDevice, "up"}));
  ASSERT_TRUE(in_server({"link", "set", "lo", "up"}));
  ASSERT_TRUE(ip({"route", "add", "default", "via", kServerAddress, "dev", kPhysicalDevice}));
  ASSERT_TRUE(ip({"neigh", "replace", kServerAddress, "lladdr", kServerMac, "dev", kPhysicalDevice}));

  server_.emplace("/usr/sbin/ip",
                  std::vector<std::string>{"netns", "exec", serverNamespace_, TAMREL_TESTSERVER_PROGRAM,
                                           "--psk=" + Hex(kPSK), std::string("--vip=") + kVirtualIP,
                                           std::string("--udp=") + kServerAddress + ":0"},
                  std::vector<std::string>{});
  ASSERT_TRUE(server_->Started());
  auto listening = server_->LineStartingWith("listening udp ");
  ASSERT_TRUE(listening) << server_->Stderr();
  serverAt_ = listening->substr(listening->rfind(' ') + 1);

  char pattern[] = "/tmp/tamrel-e2e-drive-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  driveRoot_ = pattern;
  std::filesystem::create_directories(driveRoot_ / "c");
  drive_.emplace(platform::kDriveRootVariable, driveRoot_.string());

  host_.emplace();
  const std::int64_t index = if_nametoindex(kPhysicalDevice);
  ASSERT_NE(index, 0);
  wh::Adapter ethernet;
  ethernet.Index = index;
  ethernet.Luid = 1001;
  ethernet.Guid = kEthernetGUID;
  ethernet.Name = "Ethernet";
  ethernet.Mac = WindowsMac(kPhysicalMac);
  ethernet.InterfaceMetric = 25;
  ethernet.Addresses = {std::string(kPhysicalAddress) + "/24"};
  ethernet.DHCPDNS = {kServerAddress};
  ethernet.EffectiveDNS = {kServerAddress};
  ethernet.Profiles = {"LabNet|Private"};
  ethernet.LinuxName = kPhysicalDevice;
  seed_.Backend = "linux";
  seed_.Adapters = {ethernet};
  seed_.Registry = {{kEthernetGUID, ""}};
  seed_.Neighbours = {{index, kServerAddress, WindowsMac(kServerMac)}};
  host_->Seed(seed_);
  seedRoutes_ = HostRoutes();
  ASSERT_FALSE(seedRoutes_.empty());
}

inline void ConnectEndToEnd::TearDown() {
  server_.reset();
  host_.reset();
  drive_.reset();
  std::error_code ignored;
  if (!driveRoot_.empty()) std::filesystem::remove_all(driveRoot_, ignored);
  // The veth pair goes with the server's namespace; the test's own goes
  // with the process.
  if (!serverNamespace_.empty()) ts::RunProgram({"ip", "netns", "del", serverNamespace_});
}

inline std::vector<wh::Route> ConnectEndToEnd::HostRoutes() {
  wh::HostState state = host_->Read();
  auto routes = wh::OpenRouteTable(state)->List();
  EXPECT_TRUE(routes) << routes.error().Message();
  return routes ? *routes : std::vector<wh::Route>{};
}

inline std::filesystem::path ConnectEndToEnd::LinuxPath(const std::string& windows_path) const {
  return platform::HostPathOf(windows_path);
}

}  // namespace tamrel::winclient::e2e
