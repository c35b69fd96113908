#include "cmd/tamrel-winclient/connect/tunnel_address.h"

#include <string>

#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/clientcore/classified_error.h"

namespace tamrel::winclient {
namespace {

base::Addr Addr(const char* text) {
  if (text == nullptr) return {};
  auto parsed = base::ParseAddr(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : base::Addr{};
}

TEST(WinTunnelAddressTest, LeaseRoadRefusesAVirtualIPThatIsNoGlobalUnicastIPv4) {
  const char* const refused[] = {nullptr,        "0.0.0.0",   "127.0.0.1", "169.254.10.1",
                                 "224.0.0.251",  "239.1.2.3", "255.255.255.255", "fd00::2"};
  for (const char* assigned : refused) {
    auto address = winTunnelAddress(false, "", Addr(assigned));
    ASSERT_FALSE(address) << (assigned ? assigned : "none");
    const classifiedError* classified = FindClassified(address.error());
    ASSERT_NE(classified, nullptr);
    EXPECT_EQ(classified->Code, "config_error");
    EXPECT_EQ(classified->Kind, guiFailTunPermission);
    EXPECT_EQ(classified->Detail, "节点握手未分配有效隧道 IPv4");
    EXPECT_EQ(classified->En, "Connection refused: the server did not assign a usable tunnel IPv4 address.");
    EXPECT_EQ(classified->Zh, "連線已拒絕：服務端未分配可用的隧道 IPv4 位址。");
  }
}

TEST(WinTunnelAddressTest, ChoosesTheAddressByRoad) {
  struct Case {
    const char* name;
    bool explicitServer;
    std::string configured;
    const char* assigned;
    std::string want;
  };
  const Case cases[] = {
      {"lease private virtual IP", false, "", "10.66.0.7", "10.66.0.7/32"},
      {"lease public virtual IP", false, "", "100.64.3.4", "100.64.3.4/32"},
      {"lease configured address agreeing", false, "10.66.0.7/24", "10.66.0.7", "10.66.0.7/24"},
      {"explicit configured unchanged", true, " 10.1.2.3/16", "10.66.0.7", " 10.1.2.3/16"},
      {"explicit assigned", true, "", "10.66.0.9", "10.66.0.9/32"},
      {"explicit without virtual IP", true, "", nullptr, "10.66.0.2/24"},
      {"explicit with IPv6 only", true, "", "fd00::2", "10.66.0.2/24"},
      {"explicit keeps an unusable virtual IP", true, "", "127.0.0.1", "127.0.0.1/32"},
  };
  for (const Case& c : cases) {
    auto address = winTunnelAddress(c.explicitServer, c.configured, Addr(c.assigned));
    ASSERT_TRUE(address) << c.name << ": " << address.error().Message();
    EXPECT_EQ(*address, c.want) << c.name;
  }
}

TEST(WinTunnelAddressTest, LeaseRoadRefusesAConfiguredAddressThatDiffers) {
  auto address = winTunnelAddress(false, "10.1.2.3/24", Addr("10.66.0.7"));
  ASSERT_FALSE(address);
  const classifiedError* classified = FindClassified(address.error());
  ASSERT_NE(classified, nullptr);
  EXPECT_EQ(classified->Code, "config_error");
  EXPECT_EQ(classified->Detail, "策略会话显式隧道地址与服务端分配虚 IP 不一致（硬拒）");
  EXPECT_EQ(classified->En,
            "Connection refused: the explicit tunnel address differs from the server-assigned virtual IP. Remove the "
            "configured address to use the server-assigned IP.");
  EXPECT_EQ(classified->Zh, "連線已拒絕：顯式隧道位址與服務端分配虛擬 IP 不一致。請移除設定位址以使用服務端分配位址。");
}

TEST(VirtualIPMismatchTest, DiffersOnlyWhenBothSidesNameAnAddress) {
  struct Case {
    std::string configured;
    std::string assigned;
    bool want;
  };
  const Case cases[] = {
      {"10.66.0.2/24", "10.66.0.2", false},
      {" 10.66.0.2 ", "10.66.0.2/32", false},
      {"10.66.0.3/24", "10.66.0.2", true},
      {"10.66.0.2", "10.66.0.3", true},
      {"", "10.66.0.2", false},
      {"10.66.0.2", "  ", false},
      {"not-an-address", "10.66.0.2", false},
      {"10.66.0.2/99", "10.66.0.3", false},
      {"10.66.0.2", "fd00::2", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(virtualIPMismatch(c.configured, c.assigned), c.want) << c.configured << " vs " << c.assigned;
  }
}

TEST(ParseAddrLooseTest, ReadsAnAddressOrThePrefixAddress) {
  struct Case {
    std::string text;
    const char* want;  // null: unreadable
  };
  const Case cases[] = {
      {"10.66.0.2", "10.66.0.2"}, {"10.66.0.2/24", "10.66.0.2"}, {"fd00::2/64", "fd00::2"},
      {"", nullptr},              {"10.66.0/24", nullptr},       {"host.example", nullptr},
  };
  for (const Case& c : cases) {
    auto addr = parseAddrLoose(c.text);
    if (c.want == nullptr) {
      EXPECT_FALSE(addr) << c.text;
    } else {
      ASSERT_TRUE(addr) << c.text;
      EXPECT_EQ(addr->String(), c.want) << c.text;
    }
  }
}

}  // namespace
}  // namespace tamrel::winclient
