// The stand-in "iphlpapi.dll", bound by name from the system directory the
// way the product binds it, answering from the simulated host.
#include <gtest/gtest.h>
#include <arpa/inet.h>

#include <string>
#include <vector>

#include "platform/iphlpapi.h"
#include "platform/loader.h"
#include "platform/winhost/testsupport/simulated_host.h"

namespace tamrel::platform::winhost {
namespace {

using testsupport::SimulatedHost;
using testsupport::TypicalHost;

DWORD Address(const char* text) {
  in_addr address{};
  EXPECT_EQ(inet_pton(AF_INET, text, &address), 1) << text;
  return address.s_addr;
}

class IphlpapiStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    HMODULE module = LoadLibraryExW(u"iphlpapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    ASSERT_NE(module, nullptr);
    best_route_ = reinterpret_cast<GetBestRouteFunction>(GetProcAddress(module, kGetBestRouteName));
    luid_to_guid_ =
        reinterpret_cast<ConvertInterfaceLuidToGuidFunction>(GetProcAddress(module, kConvertInterfaceLuidToGuidName));
    ASSERT_NE(best_route_, nullptr);
    ASSERT_NE(luid_to_guid_, nullptr);
  }

  SimulatedHost host_;
  GetBestRouteFunction best_route_ = nullptr;
  ConvertInterfaceLuidToGuidFunction luid_to_guid_ = nullptr;
};

TEST_F(IphlpapiStandIn, BestRouteTakesTheLongestPrefixThenTheLowestMetric) {
  HostState state = TypicalHost();
  // 10.0.0.0/8 twice: through Ethernet the sum is 10 + 25, through the tunnel
  // 20 + 5, so the interface metric decides; a /24 inside it on Ethernet
  // with a far worse metric; a host route on the tunnel.
  state.Routes.push_back({"10.0.0.0/8", "192.168.1.254", 12, 10, "NetMgmt"});
  state.Routes.push_back({"10.0.0.0/8", "0.0.0.0", 31, 20, "NetMgmt"});
  state.Routes.push_back({"10.9.8.0/24", "192.168.1.1", 12, 500, "NetMgmt"});
  state.Routes.push_back({"10.9.8.7/32", "0.0.0.0", 31, 0, "NetMgmt"});
  host_.Seed(state);

  struct Case {
    const char* destination;
    const char* dest;
    const char* mask;
    const char* nextHop;
    DWORD ifIndex;
    DWORD proto;
    DWORD metric;
    DWORD type;
  };
  const std::vector<Case> cases = {
      {"203.0.113.5", "0.0.0.0", "0.0.0.0", "192.168.1.1", 12, 19, 25, 4},
      {"192.168.1.77", "192.168.1.0", "255.255.255.0", "0.0.0.0", 12, 2, 281, 3},
      {"10.66.0.9", "10.66.0.0", "255.255.255.0", "0.0.0.0", 31, 2, 261, 3},
      {"10.1.2.3", "10.0.0.0", "255.0.0.0", "0.0.0.0", 31, 3, 25, 3},
      {"10.9.8.1", "10.9.8.0", "255.255.255.0", "192.168.1.1", 12, 3, 525, 4},
      {"10.9.8.7", "10.9.8.7", "255.255.255.255", "0.0.0.0", 31, 3, 5, 3},
  };
  for (const Case& c : cases) {
    MIB_IPFORWARDROW row{};
    ASSERT_EQ(best_route_(Address(c.destination), 0, &row), ERROR_SUCCESS) << c.destination;
    EXPECT_EQ(row.dwForwardDest, Address(c.dest)) << c.destination;
    EXPECT_EQ(row.dwForwardMask, Address(c.mask)) << c.destination;
    EXPECT_EQ(row.dwForwardNextHop, Address(c.nextHop)) << c.destination;
    EXPECT_EQ(row.dwForwardIfIndex, c.ifIndex) << c.destination;
    EXPECT_EQ(row.dwForwardProto, c.proto) << c.destination;
    EXPECT_EQ(row.dwForwardMetric1, c.metric) << c.destination;
    EXPECT_EQ(row.dwForwardType, c.type) << c.destination;
  }
  const HostState after = host_.Read();
  ASSERT_EQ(after.Calls.size(), cases.size());
  EXPECT_EQ(after.Calls[0], (Call{"iphlpapi", "GetBestRoute", {"203.0.113.5"}}));
}

TEST_F(IphlpapiStandIn, BestRouteFailsAsWindowsDoes) {
  HostState state = TypicalHost();
  state.Routes.erase(state.Routes.begin());  // no default route
  host_.Seed(state);
  MIB_IPFORWARDROW row{};
  EXPECT_EQ(best_route_(Address("203.0.113.5"), 0, &row), 1231u);
  EXPECT_EQ(best_route_(Address("192.168.1.5"), 0, nullptr), ERROR_INVALID_PARAMETER);

  state.Faults = {{"GetBestRoute", "", 0, "", 1168, 0, 1}};
  host_.Seed(state);
  EXPECT_EQ(best_route_(Address("192.168.1.5"), 0, &row), 1168u);
  EXPECT_EQ(best_route_(Address("192.168.1.5"), 0, &row), ERROR_SUCCESS);
}

TEST_F(IphlpapiStandIn, LuidToGuidGivesTheWindowsMemoryImage) {
  host_.Seed(TypicalHost());
  NET_LUID luid{};
  luid.Value = 2002;
  GUID guid{};
  ASSERT_EQ(luid_to_guid_(&luid, &guid), ERROR_SUCCESS);
  // {8A3C5B1E-2F4D-4E6A-9B7C-1D2E3F405162}
  EXPECT_EQ(guid.Data1, 0x8A3C5B1Eu);
  EXPECT_EQ(guid.Data2, 0x2F4D);
  EXPECT_EQ(guid.Data3, 0x4E6A);
  const std::vector<BYTE> tail(guid.Data4, guid.Data4 + 8);
  EXPECT_EQ(tail, (std::vector<BYTE>{0x9B, 0x7C, 0x1D, 0x2E, 0x3F, 0x40, 0x51, 0x62}));

  luid.Value = 77;
  EXPECT_EQ(luid_to_guid_(&luid, &guid), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(luid_to_guid_(nullptr, &guid), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(luid_to_guid_(&luid, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(host_.Read().Calls.front(), (Call{"iphlpapi", "ConvertInterfaceLuidToGuid", {"2002"}}));
}

}  // namespace
}  // namespace tamrel::platform::winhost
