#include "cmd/tamrel-winclient/control/lease_material.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/tamrel-winclient/control/member_session_time.h"
#include "cmd/tamrel-winclient/control/tests/lease_fixture.h"

namespace tamrel::winclient {
namespace {

using nlohmann::json;
using testsupport::leaseCode;
using testsupport::leaseDetail;

base::WallTime now() { return *parseIssuedAt("2026-06-01T12:00:00Z"); }

json material() {
  return {{"status", "active"}, {"server_addr", "node.example:443"}, {"psk", "secret"}};
}

TEST(MaterialFromResolved, FillsEveryFieldFromItsKey) {
  json object = material();
  object["dns_servers"] = json::array({"10.0.0.1", "", 5, nullptr, "10.0.0.2"});
  object["route_label"] = "Tokyo";
  object["report_url"] = "https://report.example/x";
  object["split_rules"] = json::array({" domain:a.example ", "", 7, "  "});
  object["dns_policy"] = {{"nameservers", json::array({" 1.1.1.1 ", ""})}, {"filter", "not a list"}};
  object["carrier_policy"] = {{"schema", 1},
                              {"version", "v1"},
                              {"carrier", "cn-unicom"},
                              {"connection_lease_ref", "lease_1"},
                              {"expires_at", "2026-06-01T13:00:00Z"},
                              {"fallback", "none"},
                              {"candidates", json::array({{{"kind", "wss"}, {"host", "Edge.Example.com"}, {"port", 443},
                                                           {"path", "/"}}})}};
  object["entry_candidates"] = json::array({{{"host", "ignored.example"}, {"port", 1}, {"protocol", "udp"}}});

  auto result = materialFromResolved(object, "lease_1", now());
  ASSERT_TRUE(result) << result.error().Message();
  EXPECT_EQ(result->ServerAddr, "node.example:443");
  EXPECT_EQ(result->PSK, "secret");
  EXPECT_EQ(result->DNSServers, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
  EXPECT_EQ(result->RouteLabel, "Tokyo");
  EXPECT_EQ(result->ReportURL, "https://report.example/x");
  EXPECT_EQ(result->LeaseRef, "lease_1");
  EXPECT_EQ(result->SplitRulesJSON, R"(["domain:a.example","7"])");
  EXPECT_EQ(result->DNSPolicyJSON, R"({"fallback":[],"filter":[],"nameservers":["1.1.1.1"]})");
  EXPECT_EQ(result->EntryCandidates, (std::vector<EntryCandidate>{{"Edge.Example.com", 443, "wss"}}))
      << "the carrier policy decides over the plain list";
  EXPECT_TRUE(result->PolicySession);
  EXPECT_EQ(result->PolicyCarrier, "cn-unicom");
  EXPECT_EQ(result->PolicyExpiresAt, *parseIssuedAt("2026-06-01T13:00:00Z"));
}

TEST(MaterialFromResolved, RefusalsAndMissingPieces) {
  struct Case {
    std::string name;
    json object;
    std::string code;
    std::string detail;
  };
  const auto with = [](std::string key, json value) {
    json object = material();
    if (value.is_discarded()) {
      object.erase(key);
    } else {
      object[key] = std::move(value);
    }
    return object;
  };
  const json erase = json::value_t::discarded;
  const std::vector<Case> cases = {
      {"revoked with a reason", [&] { json o = with("status", "revoked"); o["denied_reason"] = "expired"; return o; }(),
       "lease_denied", "连接租约被拒：expired"},
      {"revoked without a reason", with("status", "revoked"), "lease_denied", "连接租约被拒："},
      {"no PSK", with("psk", erase), "internal_error", "resolve 响应缺 server_addr / psk"},
      {"node not a text", with("server_addr", 443), "internal_error", "resolve 响应缺 server_addr / psk"},
      {"policy present but null", with("carrier_policy", nullptr), "internal_error",
       "resolve entry_candidates 格式无效：carrier_policy 面在场但非法"},
      {"candidates not a list", with("entry_candidates", json{{"host", "a"}}), "internal_error",
       "resolve entry_candidates 格式无效：tamrel/bridge: entry_candidates must be a JSON array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = materialFromResolved(c.object, "lease_1", now());
    ASSERT_FALSE(result);
    EXPECT_EQ(leaseCode(result.error()), c.code);
    EXPECT_EQ(leaseDetail(result.error()), c.detail);
  }

  struct Accepted {
    std::string name;
    json object;
  };
  for (const Accepted& c : {Accepted{"no status", with("status", erase)}, Accepted{"status not a text", with("status", 1)},
                            Accepted{"empty status", with("status", "")}}) {
    auto result = materialFromResolved(c.object, "lease_1", now());
    ASSERT_TRUE(result) << c.name << ": " << result.error().Message();
    EXPECT_FALSE(result->PolicySession);
    EXPECT_TRUE(result->EntryCandidates.empty());
    EXPECT_EQ(result->SplitRulesJSON, "");
    EXPECT_EQ(result->DNSPolicyJSON, "");
  }
}

TEST(LeaseMaterialWire, SplitRulesAndDNSPolicyTexts) {
  struct Case {
    json value;
    std::string splitRules;
    std::string dnsPolicy;
  };
  const std::vector<Case> cases = {
      {json::array(), "[]", ""},
      {json::array({" a ", "", true}), R"(["a","true"])", ""},
      {"a", "", ""},
      {5, "", ""},
      {nullptr, "", ""},
      {json::object(), "", R"({"fallback":[],"filter":[],"nameservers":[]})"},
      {{{"fallback", json::array({"8.8.8.8"})}, {"filter", json::array({" *.lan ", ""})}, {"extra", 1}}, "",
       R"({"fallback":["8.8.8.8"],"filter":["*.lan"],"nameservers":[]})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseSplitRulesWire(c.value), c.splitRules) << c.value.dump();
    EXPECT_EQ(parseDNSPolicyWire(c.value), c.dnsPolicy) << c.value.dump();
  }
}

}  // namespace
}  // namespace tamrel::winclient
