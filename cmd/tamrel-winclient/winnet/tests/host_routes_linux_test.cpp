// The system's best route through the stand-in IP Helper library, inside a
// private network namespace whose main table the simulated host reads: it
// must be the route the kernel itself picks.
#include <gtest/gtest.h>
#include <net/if.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cmd/tamrel-winclient/winnet/host_routes.h"
#include "platform/process.h"
#include "platform/testsupport/netns.h"
#include "platform/testsupport/privileged.h"
#include "platform/winhost/testsupport/simulated_host.h"

namespace tamrel::winclient {
namespace {

namespace winhost = platform::winhost;
using platform::testsupport::RunProgram;

// The first object `ip -j -4 route get [fibmatch] destination` prints.
nlohmann::json kernelRoute(const std::string& destination, bool fibmatch) {
  std::vector<std::string> argv{"ip", "-j", "-4", "route", "get"};
  if (fibmatch) argv.push_back("fibmatch");
  argv.push_back(destination);
  auto run = platform::RunProcess(argv);
  EXPECT_TRUE(run.has_value() && run->exitCode == 0) << destination;
  if (!run || run->exitCode != 0) return nlohmann::json::object();
  nlohmann::json routes = nlohmann::json::parse(run->output, nullptr, false);
  return routes.is_array() && !routes.empty() ? routes.front() : nlohmann::json::object();
}

class BestIPv4HostRouteLinuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = platform::testsupport::EnterPrivateNetworkNamespace()) TAMREL_SKIP_PRIVILEGED(*why);
    inNamespace_ = true;
    // Two veth pairs stand for the physical adapter and the tunnel.
    for (const auto& [device, peer, address] : {std::tuple{"hr0", "hr1", "10.51.0.2/24"}, std::tuple{"hr2", "hr3", "10.52.0.2/24"}}) {
      ASSERT_EQ(RunProgram({"ip", "link", "add", device, "type", "veth", "peer", "name", peer}), 0);
      ASSERT_EQ(RunProgram({"ip", "addr", "add", address, "dev", device}), 0);
      ASSERT_EQ(RunProgram({"ip", "link", "set", peer, "up"}), 0);
      ASSERT_EQ(RunProgram({"ip", "link", "set", device, "up"}), 0);
    }
    physical_ = if_nametoindex("hr0");
    tunnel_ = if_nametoindex("hr2");
    ASSERT_NE(physical_, 0);
    ASSERT_NE(tunnel_, 0);
    const std::vector<std::vector<std::string>> routes = {
        {"default", "via", "10.51.0.1", "dev", "hr0", "metric", "100"},
        {"default", "via", "10.52.0.1", "dev", "hr2", "metric", "300"},
        {"10.0.0.0/8", "via", "10.52.0.1", "dev", "hr2", "metric", "10"},
        {"10.20.0.0/16", "via", "10.51.0.1", "dev", "hr0", "metric", "50"},
        {"198.51.100.0/24", "via", "10.51.0.1", "dev", "hr0", "metric", "40"},
        {"198.51.100.0/24", "via", "10.52.0.1", "dev", "hr2", "metric", "20"},
        {"203.0.113.7/32", "via", "10.51.0.1", "dev", "hr0", "metric", "5"},
        {"203.0.113.0/24", "via", "10.52.0.1", "dev", "hr2", "metric", "1"},
    };
    for (const auto& route : routes) {
      std::vector<std::string> argv{"ip", "route", "add"};
      argv.insert(argv.end(), route.begin(), route.end());
      ASSERT_EQ(RunProgram(argv), 0) << route.front();
    }
    winhost::HostState state;
    state.Backend = "linux";
    // Equal interface metrics, so that the route metric decides as in the kernel.
    for (const auto& [index, name, device] : {std::tuple{physical_, "Ethernet", "hr0"}, std::tuple{tunnel_, "Tamrel-TUN", "hr2"}}) {
      winhost::Adapter adapter;
      adapter.Index = index;
      adapter.Name = name;
      adapter.LinuxName = device;
      state.Adapters.push_back(adapter);
    }
    host_.Seed(state);
  }
  void TearDown() override {
    // Outside the namespace these names could be the host's own devices.
    if (!inNamespace_) return;
    for (const char* device : {"hr0", "hr2"}) {
      if (if_nametoindex(device) != 0) {
        EXPECT_EQ(RunProgram({"ip", "link", "del", device}), 0);
      }
    }
  }

  winhost::testsupport::SimulatedHost host_;
  bool inNamespace_ = false;
  std::int64_t physical_ = 0;
  std::int64_t tunnel_ = 0;
};

TEST_F(BestIPv4HostRouteLinuxTest, AgreesWithTheKernel) {
  struct Case {
    std::string destination;
    bool host;
  };
  const Case cases[] = {
      {"8.8.8.8", false},        // the cheaper default
      {"10.1.2.3", false},       // the /8 on the tunnel
      {"10.20.0.9", false},      // the longer prefix beats the cheaper /8
      {"10.51.0.77", false},     // on-link on the physical adapter
      {"10.52.0.77", false},     // on-link on the tunnel
      {"198.51.100.5", false},   // the same prefix twice: the lower metric
      {"203.0.113.7", true},     // the host route beats the cheaper /24
      {"203.0.113.8", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.destination);
    auto best = bestIPv4HostRoute(c.destination);
    ASSERT_TRUE(best.has_value()) << best.error().Message();
    const nlohmann::json used = kernelRoute(c.destination, false);
    const nlohmann::json matched = kernelRoute(c.destination, true);
    EXPECT_EQ(best->gateway.String(), used.value("gateway", std::string("0.0.0.0")));
    EXPECT_EQ(best->index, static_cast<std::int64_t>(if_nametoindex(used.value("dev", std::string()).c_str())));
    std::string prefix = matched.value("dst", std::string());
    if (prefix == "default") prefix = "0.0.0.0/0";
    const std::size_t slash = prefix.find('/');
    EXPECT_EQ(best->destination.String(), prefix.substr(0, slash));
    EXPECT_EQ(best->host, slash == std::string::npos || prefix.substr(slash) == "/32");
    EXPECT_EQ(best->host, c.host);
  }
}

TEST_F(BestIPv4HostRouteLinuxTest, VerifiesAPinRouteThatWon) {
  const ownedWinRoute pin{"203.0.113.7/32", "10.51.0.1", physical_, 5};
  EXPECT_EQ(verifyWinHostRoutes({pin}, bestIPv4HostRoute).Message(), "");
  const ownedWinRoute lost{"198.51.100.5/32", "10.51.0.1", physical_, 5};
  EXPECT_EQ(verifyWinHostRoutes({pin, lost}, bestIPv4HostRoute).Message(), "IPv4 effective host route mismatch");
}

}  // namespace
}  // namespace tamrel::winclient
