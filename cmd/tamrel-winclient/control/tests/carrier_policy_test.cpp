/*
 * Checks entryCandidatesFromCarrierPolicy and wirePort against a fixed time and a fixed lease. Two
 * builders give policies that are accepted as they stand, and the table cases change a fresh copy
 * of one of them. Refusals are mostly compared by their full text, so a reworded message or a
 * different order of checks makes a case fail.
 */
#include "cmd/tamrel-winclient/control/carrier_policy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "cmd/tamrel-winclient/control/member_session_time.h"

namespace tamrel::winclient {
namespace {

using nlohmann::json;

// Used both in the built policies and as the lease passed to the call, so that the lease check
// passes unless a case changes the policy.
constexpr const char* kLease = "lease_1";

// A fixed instant keeps the expiry cases independent of the real clock. The optional is
// dereferenced unchecked, so the literal must stay a valid RFC 3339 time.
base::WallTime now() { return *parseIssuedAt("2026-06-01T12:00:00Z"); }

// The defaults satisfy the checks on host, port and path, which lets a case spoil just one of
// them.
json wss(std::string host = "edge.example.com") {
  return {{"kind", "wss"}, {"host", std::move(host)}, {"port", 443}, {"path", "/"}};
}
// Unlike the wss form, host and port share one text here, so the cases can reach the splitting of
// the address as well as the port range.
json udp(std::string address) { return {{"kind", "udp"}, {"address", std::move(address)}}; }

// Accepted unchanged: one wss candidate with fallback "none", expiring 30 minutes after now().
json secureOnly() {
  return {{"schema", 1},
          {"version", "2026.06-a_1"},
          {"carrier", "cn-mobile"},
          {"connection_lease_ref", kLease},
          {"expires_at", "2026-06-01T12:30:00Z"},
          {"fallback", "none"},
          {"candidates", json::array({wss()})}};
}

// The other accepted shape. Carrier, fallback and candidates have to change together; undoing just
// the carrier or just the fallback gives the shape error in the table below.
json telecomUDPFirst() {
  json policy = secureOnly();
  policy["carrier"] = "cn-telecom";
  policy["fallback"] = "confirmed_data_plane_failure_same_session";
  policy["candidates"] = json::array({udp("[2001:db8::1]:5000"), wss()});
  return policy;
}

// The results also show what is carried over: candidates keep their order, and
// "[2001:db8::1]:5000" comes out as a host without brackets and the port 5000.
TEST(CarrierPolicy, TheTwoShapesItAllows) {
  auto secure = entryCandidatesFromCarrierPolicy(secureOnly(), kLease, now());
  ASSERT_TRUE(secure) << secure.error().Message();
  EXPECT_EQ(*secure, (std::vector<EntryCandidate>{{"edge.example.com", 443, "wss"}}));

  auto telecom = entryCandidatesFromCarrierPolicy(telecomUDPFirst(), kLease, now());
  ASSERT_TRUE(telecom) << telecom.error().Message();
  EXPECT_EQ(*telecom, (std::vector<EntryCandidate>{{"2001:db8::1", 5000, "udp"}, {"edge.example.com", 443, "wss"}}));
}

TEST(CarrierPolicy, EachCheckRefusesWithItsOwnText) {
  struct Case {
    std::string name;
    std::function<json()> policy;
    std::string error;  // empty: accepted
  };
  // Returns a function that builds the policy only when the loop calls it. change and base are
  // captured by value because the arguments are gone by then, and a new base for each call keeps
  // one case's edits out of the next.
  const auto with = [](std::function<void(json&)> change, std::function<json()> base = secureOnly) {
    return [change, base] {
      json policy = base();
      change(policy);
      return policy;
    };
  };
  // Replaces the whole list but keeps the other fields of base, so the udp cases pass
  // telecomUDPFirst to have a fitting carrier and fallback.
  const auto candidates = [with](std::vector<json> list, std::function<json()> base = secureOnly) {
    return with([list](json& p) { p["candidates"] = list; }, base);
  };
  // Expected where each candidate is valid by itself but the list, its order, the carrier and the
  // fallback do not fit together.
  const std::string shape = "carrier_policy 候选矩阵形非法（仅 单wss+none 或 电信 udp+wss+confirmed 回退）";
  // Limits are tested from both sides: a version of 48 characters passes and 49 fails, udp port
  // 65535 passes and 65536 fails. Expiry must lie after now: 12:00:00Z is refused, while
  // 20:00:01+08:00 is 12:00:01Z and passes by one second. Numbers count by value, so schema 1.0
  // and port 443.0 pass, but the texts "1" and "443" do not. The last row has two bad candidates
  // and expects the error of the first, which fixes the order of checking.
  const std::vector<Case> cases = {
      {"not an object", [] { return json::array(); }, "carrier_policy 面在场但非法"},
      {"null", [] { return json(); }, "carrier_policy 面在场但非法"},
      {"schema 2", with([](json& p) { p["schema"] = 2; }), "carrier_policy.schema 非法（须为 1）"},
      {"schema text", with([](json& p) { p["schema"] = "1"; }), "carrier_policy.schema 非法（须为 1）"},
      {"schema 1.5", with([](json& p) { p["schema"] = 1.5; }), "carrier_policy.schema 非法（须为 1）"},
      {"schema 1.0", with([](json& p) { p["schema"] = 1.0; }), ""},
      {"no schema", with([](json& p) { p.erase("schema"); }), "carrier_policy.schema 非法（须为 1）"},
      {"version empty", with([](json& p) { p["version"] = ""; }), "carrier_policy.version 非法"},
      {"version starts with a dot", with([](json& p) { p["version"] = ".1"; }), "carrier_policy.version 非法"},
      {"version of 48", with([](json& p) { p["version"] = std::string(48, 'v'); }), ""},
      {"version of 49", with([](json& p) { p["version"] = std::string(49, 'v'); }), "carrier_policy.version 非法"},
      {"version with a blank", with([](json& p) { p["version"] = "1 2"; }), "carrier_policy.version 非法"},
      {"carrier unlisted", with([](json& p) { p["carrier"] = "cn-other"; }), "carrier_policy.carrier 非枚举"},
      {"carrier unknown", with([](json& p) { p["carrier"] = "unknown"; }), ""},
      {"another lease", with([](json& p) { p["connection_lease_ref"] = "lease_2"; }),
       "carrier_policy.connection_lease_ref 与本次租约不等"},
      {"no lease", with([](json& p) { p.erase("connection_lease_ref"); }),
       "carrier_policy.connection_lease_ref 与本次租约不等"},
      {"expired", with([](json& p) { p["expires_at"] = "2026-06-01T11:59:59Z"; }), "carrier_policy.expires_at 非未来时刻"},
      {"expires now", with([](json& p) { p["expires_at"] = "2026-06-01T12:00:00Z"; }),
       "carrier_policy.expires_at 非未来时刻"},
      {"expiry with an offset", with([](json& p) { p["expires_at"] = "2026-06-01T20:00:01+08:00"; }), ""},
      {"expiry not RFC 3339", with([](json& p) { p["expires_at"] = "tomorrow"; }), "carrier_policy.expires_at 非未来时刻"},
      {"fallback unknown", with([](json& p) { p["fallback"] = "any"; }), "carrier_policy.fallback 非法形"},
      {"no candidates", candidates({}), "carrier_policy.candidates 缺失或空表（空候选＝显式拒拨）"},
      {"candidates not a list", with([](json& p) { p["candidates"] = wss(); }),
       "carrier_policy.candidates 缺失或空表（空候选＝显式拒拨）"},
      {"candidate not an object", candidates({"wss"}), "carrier_policy 候选条目非法"},
      {"kind missing", candidates({{{"host", "a.example"}}}), "carrier_policy 候选 kind 非法"},
      {"kind of four letters", candidates({{{"kind", "wsss"}}}), "carrier_policy 候选 kind 非法"},
      {"kind tcp", candidates({{{"kind", "tcp"}}}), "carrier_policy 候选 kind=tcp 显式拒拨（tcp 禁默认保能力）"},
      {"kind quic", candidates({{{"kind", "qic"}}}), "carrier_policy 候选 kind 非法"},
      {"kind WSS", candidates({{{"kind", "WSS"}}}), "carrier_policy 候选 kind 非法"},
      {"wss without host", candidates({wss("")}), "carrier_policy wss 候选缺 host"},
      {"wss to an IPv4 address", candidates({wss("192.0.2.1")}), "carrier_policy wss 候选 host 非 FQDN（IP 不收）"},
      {"wss to an IPv6 address", candidates({wss("2001:db8::1")}), "carrier_policy wss 候选 host 非 FQDN（IP 不收）"},
      {"wss port 443.0", with([](json& p) { p["candidates"][0]["port"] = 443.0; }), ""},
      {"wss port text", with([](json& p) { p["candidates"][0]["port"] = "443"; }), "carrier_policy wss 候选端口非 443"},
      {"wss port 8443", with([](json& p) { p["candidates"][0]["port"] = 8443; }), "carrier_policy wss 候选端口非 443"},
      {"wss path /ws", with([](json& p) { p["candidates"][0]["path"] = "/ws"; }), "carrier_policy wss 候选 path 非 \"/\""},
      {"wss without path", with([](json& p) { p["candidates"][0].erase("path"); }),
       "carrier_policy wss 候选 path 非 \"/\""},
      {"udp port without host", candidates({udp(":5000"), wss()}, telecomUDPFirst), "carrier_policy udp 候选地址非法"},
      {"udp empty brackets", candidates({udp("[]:5000"), wss()}, telecomUDPFirst), "carrier_policy udp 候选地址非法"},
      {"udp without colon", candidates({udp("10.0.0.1"), wss()}, telecomUDPFirst), "carrier_policy udp 候选地址非法"},
      {"udp address not a text", candidates({{{"kind", "udp"}, {"address", 5}}, wss()}, telecomUDPFirst),
       "carrier_policy udp 候选地址非法"},
      {"udp without port", candidates({udp("10.0.0.1:"), wss()}, telecomUDPFirst), "carrier_policy udp 候选端口非法"},
      {"udp port 0", candidates({udp("10.0.0.1:0"), wss()}, telecomUDPFirst), "carrier_policy udp 候选端口非法"},
      {"udp port 65536", candidates({udp("10.0.0.1:65536"), wss()}, telecomUDPFirst), "carrier_policy udp 候选端口非法"},
      {"udp port of many digits", candidates({udp("10.0.0.1:18446744073709617152"), wss()}, telecomUDPFirst),
       "carrier_policy udp 候选端口非法"},
      {"udp port signed", candidates({udp("10.0.0.1:+53"), wss()}, telecomUDPFirst), "carrier_policy udp 候选端口非法"},
      {"udp port 65535", candidates({udp("10.0.0.1:65535"), wss()}, telecomUDPFirst), ""},
      {"wrong order", candidates({wss(), udp("10.0.0.1:5000")}, telecomUDPFirst), shape},
      {"udp first on another carrier", with([](json& p) { p["carrier"] = "cn-mobile"; }, telecomUDPFirst), shape},
      {"udp first without the fallback", with([](json& p) { p["fallback"] = "none"; }, telecomUDPFirst), shape},
      {"wss with the fallback", with([](json& p) { p["fallback"] = "confirmed_data_plane_failure_same_session"; }), shape},
      {"two wss", candidates({wss(), wss("b.example.com")}), shape},
      {"udp only", candidates({udp("10.0.0.1:5000")}, telecomUDPFirst), shape},
      {"an expired policy with valid candidates", with([](json& p) { p["expires_at"] = "2020-01-01T00:00:00Z"; },
                                                       telecomUDPFirst),
       "carrier_policy.expires_at 非未来时刻"},
      {"the first failing candidate decides", candidates({udp("x:0"), {{"kind", "tcp"}}}, telecomUDPFirst),
       "carrier_policy udp 候选端口非法"},
  };
  for (const Case& c : cases) {
    auto result = entryCandidatesFromCarrierPolicy(c.policy(), kLease, now());
    if (c.error.empty()) {
      // The message is streamed only when the expectation fails, so error() is not asked of a
      // successful result.
      EXPECT_TRUE(result) << c.name << ": " << result.error().Message();
    } else {
      // "accepted" stands in for the message when the policy passes, so a wrongly accepted case
      // fails with a readable difference instead of reading an error that is not there.
      EXPECT_EQ(result ? "accepted" : result.error().Message(), c.error) << c.name;
    }
  }
}

// Everything but the host is valid here, and the host is no IP address, so the refusal has to come
// from the characters in the name. Only the refusal is asserted, not its text.
TEST(CarrierPolicy, TheBuiltListStillPassesTheBridgeChecks) {
  json policy = secureOnly();
  policy["candidates"][0]["host"] = "bad_host!.example";
  auto result = entryCandidatesFromCarrierPolicy(policy, kLease, now());
  EXPECT_FALSE(result) << "a host the bridge would not dial";
}

// Zero is the answer for whatever gives no usable port, so callers cannot tell a sent 0 from an
// unreadable value.
TEST(WirePort, ReadsEveryFormTheControlPlaneSends) {
  struct Case {
    json value;
    int port;
  };
  // Fractions are cut, so 443.9 gives 443 and 0.5 gives 0. A text is read up to its first
  // non-digit: "5000x" gives 5000, "x5000" gives 0. Values outside 1 to 65535 give 0, among them
  // 2^63, which does not fit a signed 64-bit integer, and a text with too many digits for one.
  // Booleans, null and arrays give 0 too.
  const std::vector<Case> cases = {
      {443, 443},      {1, 1},         {65535, 65535},  {0, 0},          {-1, 0},       {65536, 0},
      {443.9, 443},    {0.5, 0},       {65536.0, 0},    {"5000", 5000},  {"5000x", 5000}, {"x5000", 0},
      {"", 0},         {"0", 0},       {"99999999999999999999999", 0},   {true, 0},     {nullptr, 0},
      {json::array({443}), 0},         {static_cast<std::uint64_t>(1) << 63, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(wirePort(c.value), c.port) << c.value.dump();
}

}  // namespace
}  // namespace tamrel::winclient
