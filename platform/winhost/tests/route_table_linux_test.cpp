// The Linux route table backend inside a private network namespace: routes
// made through it are real routes of the namespace's main table, with the
// protocol number that reads back as NetMgmt, and its best route is the one
// the kernel picks.
#include <gtest/gtest.h>
#include <net/if.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/testsupport/netns.h"
#include "platform/testsupport/privileged.h"
#include "platform/windows_types.h"
#include "platform/winhost/route_table.h"
#include "platform/winhost/route_table_backends.h"

namespace tamrel::platform::winhost {
namespace {

std::string IpRoutes() {
  auto result = RunProcess({"ip", "-4", "route", "show", "table", "main"});
  EXPECT_TRUE(result.has_value()) << result.error().Message();
  return result ? result->output : "";
}

class LinuxRouteTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = platform::testsupport::EnterPrivateNetworkNamespace()) TAMREL_SKIP_PRIVILEGED(*why);
    using platform::testsupport::RunProgram;
    // A veth pair, since it needs no module that a CI kernel may lack.
    ASSERT_EQ(RunProgram({"ip", "link", "add", "wh0", "type", "veth", "peer", "name", "wh1"}), 0);
    ASSERT_EQ(RunProgram({"ip", "addr", "add", "10.50.0.1/24", "dev", "wh0"}), 0);
    ASSERT_EQ(RunProgram({"ip", "link", "set", "wh1", "up"}), 0);
    ASSERT_EQ(RunProgram({"ip", "link", "set", "wh0", "up"}), 0);
    index_ = if_nametoindex("wh0");
    ASSERT_NE(index_, 0);
    state_.Backend = "linux";
    table_ = OpenRouteTable(state_);
  }
  void TearDown() override {
    if (index_ != 0) {
      EXPECT_EQ(platform::testsupport::RunProgram({"ip", "link", "del", "wh0"}), 0);
    }
  }

  std::int64_t index_ = 0;
  HostState state_;
  std::unique_ptr<RouteTable> table_;
};

TEST_F(LinuxRouteTableTest, AddListRemoveWithTheNetMgmtProtocol) {
  const Route via{"10.60.0.0/16", "10.50.0.9", index_, 5, "NetMgmt"};
  const Route on_link{"10.70.0.0/24", "0.0.0.0", index_, 0, "NetMgmt"};
  ASSERT_FALSE(table_->Add(via)) << "add via a next hop";
  ASSERT_FALSE(table_->Add(on_link)) << "add on-link";
  const std::string shown = IpRoutes();
  EXPECT_NE(shown.find("10.60.0.0/16 via 10.50.0.9 dev wh0 proto 77 metric 5"), std::string::npos) << shown;
  EXPECT_NE(shown.find("10.70.0.0/24 dev wh0 proto 77"), std::string::npos) << shown;

  base::Error again = table_->Add(via);
  EXPECT_EQ(again.Message(), kRouteExistsMessage);

  auto listed = table_->List();
  ASSERT_TRUE(listed.has_value()) << listed.error().Message();
  EXPECT_NE(std::find(listed->begin(), listed->end(), via), listed->end());
  EXPECT_NE(std::find(listed->begin(), listed->end(), on_link), listed->end());
  const Route connected{"10.50.0.0/24", "0.0.0.0", index_, 0, "Local"};
  EXPECT_NE(std::find(listed->begin(), listed->end(), connected), listed->end()) << "the kernel's own route";

  ASSERT_FALSE(table_->Remove(via));
  EXPECT_EQ(IpRoutes().find("10.60.0.0/16"), std::string::npos);
  EXPECT_EQ(table_->Remove(via).Message(), NoSuchRouteMessage("10.60.0.0/16"));
  EXPECT_FALSE(table_->Add({"10.80.0.0/16", "10.50.0.9", 99999, 0, "NetMgmt"}).ok()) << "no such interface";
}

TEST_F(LinuxRouteTableTest, BestIsTheKernelsChoice) {
  ASSERT_FALSE(table_->Add({"0.0.0.0/0", "10.50.0.254", index_, 100, "NetMgmt"}));
  ASSERT_FALSE(table_->Add({"10.60.0.0/16", "10.50.0.9", index_, 5, "NetMgmt"}));
  ASSERT_FALSE(table_->Add({"10.60.1.0/24", "10.50.0.8", index_, 50, "NetMgmt"}));
  ASSERT_FALSE(table_->Add({"10.60.1.0/24", "10.50.0.7", index_, 10, "NetMgmt"}));
  ASSERT_FALSE(table_->Add({"203.0.113.9/32", "0.0.0.0", index_, 0, "NetMgmt"}));
  struct Case {
    const char* destination;
    const char* prefix;
    const char* nextHop;
  };
  const std::vector<Case> cases = {
      {"198.51.100.1", "0.0.0.0/0", "10.50.0.254"},
      {"10.60.9.9", "10.60.0.0/16", "10.50.0.9"},
      {"10.60.1.1", "10.60.1.0/24", "10.50.0.7"},
      {"203.0.113.9", "203.0.113.9/32", "0.0.0.0"},
      {"10.50.0.77", "10.50.0.0/24", "0.0.0.0"},
  };
  for (const Case& c : cases) {
    auto best = table_->Best(c.destination);
    ASSERT_TRUE(best.has_value()) << c.destination << ": " << best.error().Message();
    EXPECT_EQ(best->DestinationPrefix, c.prefix) << c.destination;
    EXPECT_EQ(best->NextHop, c.nextHop) << c.destination;
    EXPECT_EQ(best->InterfaceIndex, index_) << c.destination;
  }
  ASSERT_FALSE(table_->Remove({"0.0.0.0/0", "10.50.0.254", index_, 100, "NetMgmt"}));
  auto unreachable = table_->Best("198.51.100.1");
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_EQ(unreachable.error().Code(base::kWindowsErrorCategory), ERROR_NETWORK_UNREACHABLE);
}

}  // namespace
}  // namespace tamrel::platform::winhost
