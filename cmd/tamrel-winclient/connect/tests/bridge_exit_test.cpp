/*
 * Checks three helpers around the end of a bridge: turning its final state and reason into a
 * failure code, deciding whether a moved server endpoint needs another route pin, and deriving a
 * route metric from a session token. Each test walks its own case table and names the row in a
 * trace, so a failure shows the input that caused it. The tests share no state and may run in any
 * order.
 */
#include "cmd/tamrel-winclient/connect/bridge_exit.h"

#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/session/win_bridge_failure.h"
#include "cmd/tamrel-winclient/winnet/owned_route.h"

namespace tamrel::winclient {
namespace {

TEST(WinBridgeExit, StateAndReasonGiveTheFailureCodeInTableOrder) {
  struct Case {
    std::string state;
    std::string reason;
    std::string code;  // empty: still running, no error
  };
  // The state is weighed before the reason: the same write failure gives no error under "running",
  // bridge_stopped under "stopped" and outer_write_failed under "error". Reasons must match
  // closely, so a trailing "!", a trailing " later" or a leading space falls to
  // bridge_error_unknown.
  const Case cases[] = {
      {"connected", "", ""},
      {"running", "transport write failed: broken pipe", ""},
      {"stopped", "", "bridge_stopped"},
      {"stopped", "transport write failed: broken pipe", "bridge_stopped"},
      {"error", "transport write failed: broken pipe", "outer_write_failed"},
      {"error", "data connection read failed: reset", "outer_read_failed"},
      {"error", "downlink dead since birth, no echo ever", "no_peer_echo"},
      {"error", "downlink dead since birth, no echo ever!", "bridge_error_unknown"},
      {"error", "session unresponsive after transport rescue", "transport_rescue_failed"},
      {"error", "rescue attempt hung, session unresponsive", "transport_rescue_failed"},
      {"error", "session unresponsive, possibly kicked", "peer_unresponsive"},
      {"error", "data plane pump stopped: device closed", "pump_closed"},
      {"error", "data plane pump stopped: device closed later", "bridge_error_unknown"},
      {"error", "data plane pump exited: read failed", "pump_failed"},
      {"error", " transport write failed: x", "bridge_error_unknown"},
      {"error", "", "bridge_error_unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state + " / " + c.reason);
    bridge::Stats stats;
    stats.State = c.state;
    stats.Reason = c.reason;
    base::Error err = winBridgeExit(stats);
    if (c.code.empty()) {
      EXPECT_FALSE(err);
      continue;
    }
    ASSERT_TRUE(err);
    const winBridgeFailure* failure = base::As<winBridgeFailure>(err);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->code, c.code);
    EXPECT_EQ(err.Message(), "bridge exited; restoring network (" + c.code + ")");
  }
}

TEST(WinEndpointNeedsNewPin, OnlyAMovedIPv4HostInsideARouteNeedsOne) {
  struct Case {
    std::vector<std::string> routes;
    std::string pinned;
    std::string active;
    bool needs;
  };
  const Case cases[] = {
      {{"0.0.0.0/1", "128.0.0.0/1"}, "203.0.113.5:443", "203.0.113.5:8443", false},
      {{"0.0.0.0/1", "128.0.0.0/1"}, " 203.0.113.5:443 ", "203.0.113.5", false},
      {{"0.0.0.0/1", "128.0.0.0/1"}, "203.0.113.5:443", "198.51.100.7:443", true},
      {{"10.0.0.0/8"}, "203.0.113.5:443", "198.51.100.7:443", false},
      {{"10.0.0.0/8"}, "203.0.113.5:443", "10.1.2.3:443", true},
      {{"0.0.0.0/0"}, "", "10.1.2.3:443", true},
      {{"0.0.0.0/0"}, "203.0.113.5:443", "[2001:db8::1]:443", false},
      {{"0.0.0.0/0"}, "203.0.113.5:443", "vpn.example.test:443", false},
      {{}, "203.0.113.5:443", "198.51.100.7:443", false},
      {{"0.0.0.0/0"}, "203.0.113.5:443", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pinned + " -> " + c.active);
    EXPECT_EQ(winEndpointNeedsNewPin(c.routes, c.pinned, c.active), c.needs);
  }
}

TEST(SessionRouteMetric, TheTokensFirstTwoBytesModuloTheSpanAboveTheBase) {
  // For ffff the sum is 65535 % 50000 = 15535, plus 10000 = 25535. c34f is 49999, the largest
  // remainder, so the highest metric is 59999.
  const std::pair<std::string, std::int64_t> cases[] = {
      {"00000000000000000000000000000000", 10000},
      {"ffff0000000000000000000000000000", 25535},
      {"c34f0000000000000000000000000000", 10000 + 0xc34f % 50000},
  };
  for (const auto& [token, metric] : cases) {
    SCOPED_TRACE(token);
    auto got = sessionRouteMetric(token);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, metric);
  }
}

}  // namespace
}  // namespace tamrel::winclient
