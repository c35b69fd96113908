/*
 * Checks verifyWinHostRoutes, which asks a lookup function for the system's best route to each
 * planned /32 and demands the planned one. The lookup is passed in, so the tests answer it from a
 * table and record the addresses asked for.
 */
#include "cmd/tamrel-winclient/winnet/host_routes.h"

#include <gtest/gtest.h>

namespace tamrel::winclient {
namespace {

base::Addr addr(std::string_view text) { return *base::ParseAddr(text); }

// The recorded addresses show how far the check got, which the error alone would not tell.
struct HostRouteCase {
  std::string name;
  std::vector<ownedWinRoute> routes;
  selectedWinHostRoute answer;  // what the system gives for every lookup
  std::string error;            // empty: verified
  std::vector<std::string> looked_up;
};

TEST(VerifyWinHostRoutes, HostRouteMustWinExactly) {
  const ownedWinRoute pin{"203.0.113.7/32", "192.168.1.1", 12, 1};
  // Destination, gateway, interface index and the host flag must all match the pin; each mismatch
  // case below alters this answer.
  const selectedWinHostRoute won{addr("203.0.113.7"), addr("192.168.1.1"), 12, true};
  const HostRouteCase cases[] = {
      {"the planned route won", {pin}, won, "", {"203.0.113.7"}},
      {"another gateway", {pin}, {addr("203.0.113.7"), addr("192.168.1.254"), 12, true}, "IPv4 effective host route mismatch",
       {"203.0.113.7"}},
      {"another interface", {pin}, {addr("203.0.113.7"), addr("192.168.1.1"), 31, true}, "IPv4 effective host route mismatch",
       {"203.0.113.7"}},
      {"a wider route won", {pin}, {addr("203.0.113.0"), addr("192.168.1.1"), 12, false},
       "IPv4 effective host route mismatch", {"203.0.113.7"}},
      {"a host route to another address", {pin}, {addr("203.0.113.8"), addr("192.168.1.1"), 12, true},
       "IPv4 effective host route mismatch", {"203.0.113.7"}},
      {"non-host routes are not looked up", {{"10.0.0.0/8", "10.66.0.1", 31, 1}, {"0.0.0.0/1", "10.66.0.1", 31, 1}}, {}, "", {}},
      {"bad prefix", {{"10.0.0.0/33", "10.66.0.1", 31, 1}}, won, "invalid IPv4 route verification plan", {}},
      {"IPv6 prefix", {{"2001:db8::1/128", "10.66.0.1", 31, 1}}, won, "invalid IPv4 route verification plan", {}},
      {"prefix text", {{"pin", "192.168.1.1", 12, 1}}, won, "invalid IPv4 route verification plan", {}},
      {"bad gateway", {{"203.0.113.7/32", "192.168.1", 12, 1}}, won, "invalid IPv4 route verification gateway", {}},
      {"IPv6 gateway", {{"203.0.113.7/32", "fe80::1", 12, 1}}, won, "invalid IPv4 route verification gateway", {}},
      {"a later bad route after a good one", {pin, {"198.51.100.1/32", "", 12, 1}}, won,
       "invalid IPv4 route verification gateway", {"203.0.113.7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> looked_up;
    base::Error err = verifyWinHostRoutes(c.routes, [&](const std::string& address) -> base::Result<selectedWinHostRoute> {
      looked_up.push_back(address);
      return c.answer;
    });
    EXPECT_EQ(err ? err.Message() : "", c.error);
    EXPECT_EQ(looked_up, c.looked_up);
  }
}

TEST(VerifyWinHostRoutes, LookupFailurePassesThrough) {
  // Kept as an object so that base::Is can tell the lookup's own error from the mismatch error.
  const base::Error lookup = base::NewError("IPv4 effective route lookup failed (status=1231)");
  base::Error err = verifyWinHostRoutes({{"203.0.113.7/32", "192.168.1.1", 12, 1}},
                                        [&](const std::string&) -> base::Result<selectedWinHostRoute> {
                                          return base::Fail(lookup);
                                        });
  EXPECT_TRUE(base::Is(err, lookup));
}

}  // namespace
}  // namespace tamrel::winclient
