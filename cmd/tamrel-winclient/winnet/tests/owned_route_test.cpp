#include "cmd/tamrel-winclient/winnet/owned_route.h"

#include <gtest/gtest.h>

namespace tamrel::winclient {
namespace {

TEST(OwnedRoute, CanonicalFormOrRefusal) {
  struct Case {
    std::string prefix, gateway;
    std::int64_t index, metric;
    std::optional<ownedWinRoute> want;  // none: "invalid owned route identity"
  };
  const Case cases[] = {
      {"10.1.2.3/8", "0.0.0.0", 31, 10001, ownedWinRoute{"10.0.0.0/8", "0.0.0.0", 31, 10001}},
      {"203.0.113.7/32", "192.168.1.1", 12, 1, ownedWinRoute{"203.0.113.7/32", "192.168.1.1", 12, 1}},
      {"0.0.0.0/0", "192.168.1.1", 12, 1, ownedWinRoute{"0.0.0.0/0", "192.168.1.1", 12, 1}},
      {"2001:db8::/32", "0.0.0.0", 31, 1, std::nullopt},
      {"10.0.0.0/8", "fe80::1", 31, 1, std::nullopt},
      {"10.0.0.0/33", "0.0.0.0", 31, 1, std::nullopt},
      {"10.0.0.0", "0.0.0.0", 31, 1, std::nullopt},
      {"10.0.0.0/8'; Remove-NetRoute", "0.0.0.0", 31, 1, std::nullopt},
      {"10.0.0.0/8", "", 31, 1, std::nullopt},
      {"10.0.0.0/8", "0.0.0.0", 0, 1, std::nullopt},
      {"10.0.0.0/8", "0.0.0.0", 31, 0, std::nullopt},
      {"10.0.0.0/8", "0.0.0.0", -4, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix + " via " + c.gateway);
    auto route = ownedRoute(c.prefix, c.gateway, c.index, c.metric);
    if (c.want) {
      ASSERT_TRUE(route) << route.error().Message();
      EXPECT_EQ(*route, *c.want);
    } else {
      ASSERT_FALSE(route);
      EXPECT_TRUE(base::Is(route.error(), errInvalidOwnedRoute));
      EXPECT_EQ(route.error().Message(), "invalid owned route identity");
    }
  }
}

TEST(OwnedRoute, KeyHoldsTheMetricAndPlaceDoesNot) {
  const ownedWinRoute a{"10.0.0.0/8", "0.0.0.0", 31, 10001};
  const ownedWinRoute b{"10.0.0.0/8", "0.0.0.0", 31, 10002};
  EXPECT_EQ(routePlace(a), routePlace(b));
  EXPECT_NE(routeKey(a), routeKey(b));
  EXPECT_NE(routePlace(a), routePlace({"10.0.0.0/8", "0.0.0.0", 32, 10001}));
}

TEST(TakeoverRoutes, DefaultRouteSplitsAndRepeatsCollapse) {
  struct Case {
    std::vector<std::string> in, want;
  };
  const Case cases[] = {
      {{"0.0.0.0/0"}, {"0.0.0.0/1", "128.0.0.0/1"}},
      {{"0.0.0.0/0", "0.0.0.0/1"}, {"0.0.0.0/1", "128.0.0.0/1"}},
      {{"10.0.0.0/8", "0.0.0.0/0", "10.0.0.0/8"}, {"10.0.0.0/8", "0.0.0.0/1", "128.0.0.0/1"}},
      {{"128.0.0.0/1", "0.0.0.0/0"}, {"128.0.0.0/1", "0.0.0.0/1"}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(takeoverRoutes(c.in), c.want);
}

TEST(CaptureRoutes, OnlyAnIPv4ServerInsideARoute) {
  struct Case {
    std::vector<std::string> routes;
    std::string server;
    bool captured;
  };
  const Case cases[] = {
      {{"203.0.0.0/8"}, "203.0.113.5:443", true},
      {{"203.0.0.0/8"}, " 203.0.113.5:443 ", true},
      {{"10.0.0.0/8"}, "203.0.113.5:443", false},
      {{"not a route", "203.0.113.0/24"}, "203.0.113.5", true},
      {{"0.0.0.0/1"}, "vpn.example.com:443", false},
      {{"2001:db8::/32"}, "[2001:db8::1]:443", false},
      {{}, "203.0.113.5:443", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    EXPECT_EQ(captureRoutes(c.routes, c.server), c.captured);
  }
}

TEST(SessionRouteMetric, FirstTwoTokenBytesBigEndianModuloSpan) {
  struct Case {
    std::string token;
    std::int64_t metric;
  };
  const Case cases[] = {
      {"00000000000000000000000000000000", 10000},
      {"0001ffffffffffffffffffffffffffff", 10001},
      {"01000000000000000000000000000000", 10256},
      {"c350aaaaaaaaaaaaaaaaaaaaaaaaaaaa", 10000},  // 50000 wraps to the base
      {"ffff0000000000000000000000000000", 10000 + 65535 % 50000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    auto metric = sessionRouteMetric(c.token);
    ASSERT_TRUE(metric);
    EXPECT_EQ(*metric, c.metric);
  }
  EXPECT_FALSE(sessionRouteMetric("zz"));
  EXPECT_FALSE(sessionRouteMetric("ab"));
}

}  // namespace
}  // namespace tamrel::winclient
