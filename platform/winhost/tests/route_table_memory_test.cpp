// The memory route table: New-NetRoute's and Remove-NetRoute's refusals on
// the routes of the host state.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/winhost/route_table.h"
#include "platform/winhost/route_table_backends.h"
#include "platform/winhost/testsupport/simulated_host.h"

namespace tamrel::platform::winhost {
namespace {

TEST(MemoryRouteTable, AddAndRemoveChangeTheStateAndRefuseAsWindows) {
  HostState state = testsupport::TypicalHost();
  auto table = OpenRouteTable(state);
  const Route route{"10.0.0.0/8", "0.0.0.0", 31, 3, "NetMgmt"};
  ASSERT_FALSE(table->Add(route));
  EXPECT_EQ(state.Routes.back(), route);

  EXPECT_EQ(table->Add({"10.0.0.0/8", "0.0.0.0", 31, 9, "NetMgmt"}).Message(), kRouteExistsMessage)
      << "the same place with another metric exists already";
  EXPECT_NE(table->Add({"10.0.0.0/8", "0.0.0.0", 44, 0, "NetMgmt"}).Message().find("InterfaceIndex = 44"),
            std::string::npos);
  EXPECT_FALSE(table->Add({"10.0.0.0/8", "192.168.1.1", 12, 0, "NetMgmt"})) << "another next hop is another route";

  EXPECT_EQ(table->Remove({"10.0.0.0/8", "0.0.0.0", 31, 4, "NetMgmt"}).Message(), NoSuchRouteMessage("10.0.0.0/8"))
      << "removal names the metric too";
  ASSERT_FALSE(table->Remove(route));
  auto listed = table->List();
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->size(), testsupport::TypicalHost().Routes.size() + 1);
  EXPECT_EQ(std::count(listed->begin(), listed->end(), route), 0);
}

TEST(MemoryRouteTable, BestRefusesWhatIsNoIPv4Address) {
  HostState state = testsupport::TypicalHost();
  auto table = OpenRouteTable(state);
  for (const char* text : {"", "::1", "10.0.0", "host.example"}) EXPECT_FALSE(table->Best(text).has_value()) << text;
}

}  // namespace
}  // namespace tamrel::platform::winhost
