/*
 * Runs LeaseClient against a scripted control plane and checks both the result and the requests
 * that were sent. The one-shot path is bootstrap, then connect-material; where that endpoint is
 * not offered, the client asks for a lease and resolves it instead. Most tables script a complete
 * good flow first and then replace one reply, so the outcome can be traced to that reply. Expected
 * values come from the same FakeLease that the replies are built from.
 */
#include "cmd/tamrel-winclient/control/connect_material.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cmd/tamrel-winclient/clientcore/fail_makers.h"
#include "cmd/tamrel-winclient/control/tests/lease_fixture.h"

namespace tamrel::winclient {
namespace {

using nlohmann::json;
using testpeers::EnvelopeReply;
using testpeers::FakeLease;
using testpeers::Reply;
using testsupport::leaseCode;
using testsupport::leaseDetail;

constexpr const char* kBootstrap = "/api/tamrel/client/bootstrap";
constexpr const char* kConnectMaterial = "/api/tamrel/client/connect-material";
constexpr const char* kLeases = "/api/tamrel/client/connection-leases";

class ConnectMaterialTest : public testsupport::LeaseClientTest {
 protected:
  // Must be declared before resolve_, which is initialised from it; members are set up in the
  // order of declaration.
  const FakeLease lease_{};
  const std::string resolve_ = lease_.resolvePath;
};

// Shared by the one-shot and the fallback tests, so both paths have to end in the same material.
// It uses EXPECT only, so one call reports every field that differs.
void expectFinishedMaterial(const connectMaterialResult& result, const FakeLease& lease) {
  const LeaseMaterial& material = result.Material;
  EXPECT_EQ(result.ClientDeviceRef, lease.clientDeviceRef);
  EXPECT_EQ(material.ServerAddr, lease.serverAddr);
  EXPECT_EQ(material.PSK, lease.psk);
  EXPECT_EQ(material.DNSServers, lease.dnsServers);
  EXPECT_EQ(material.RouteLabel, lease.routeLabel);
  EXPECT_EQ(material.ReportURL, lease.reportURL);
  EXPECT_EQ(material.LeaseRef, lease.leaseRef);
  // Compared as text, so spacing and the order of keys count as well as the content.
  EXPECT_EQ(material.SplitRulesJSON, R"(["DOMAIN-SUFFIX,bypass.invalid,DIRECT"])");
  EXPECT_EQ(material.DNSPolicyJSON, R"({"fallback":[],"filter":[],"nameservers":["10.8.0.1"]})");
}

TEST_F(ConnectMaterialTest, OneShotGivesTheMaterialAndSendsTheLinkDescription) {
  testpeers::ScriptLeaseFlow(*fake_, lease_);
  LeaseClient client = Client();
  // Set on the client rather than passed to the call; it must come back unchanged as
  // "connection_network" in the request checked below.
  client.ConnectionNetwork = json{{"type", "wifi"}, {"confidence", "low"}};
  auto result = client.ConnectMaterial(true);
  ASSERT_TRUE(result) << result.error().Message();
  expectFinishedMaterial(*result, lease_);
  // The full list of paths also proves that no lease or resolve request was made.
  EXPECT_EQ(PathsSeen(), (std::vector<std::string>{kBootstrap, kConnectMaterial}));

  // This body is compared byte for byte, with its keys in alphabetical order. The next one is
  // parsed first, so there only keys and values matter, though an extra key would still fail.
  EXPECT_EQ(RequestsFor(kBootstrap).at(0).body,
            R"({"app_version":"kavro-winclient-v0.1.0","install_ref":"tamrel_winclient","platform":"windows"})");
  EXPECT_EQ(json::parse(RequestsFor(kConnectMaterial).at(0).body),
            json({{"client_device_ref", lease_.clientDeviceRef},
                  {"credential_ref", lease_.credentialRef},
                  {"platform", "windows"},
                  {"client_platform", "windows"},
                  {"client_state", "idle"},
                  {"privacy_policy_accepted", true},
                  {"connection_network", {{"type", "wifi"}, {"confidence", "low"}}}}));
}

// The argument false shows up only in the lease request; connect-material sends true with either
// argument. The order of paths shows that connect-material is tried before the lease.
TEST_F(ConnectMaterialTest, A404WithoutJSONFallsBackToTheLeaseAndItsResolve) {
  testpeers::ScriptLeaseFlow(*fake_, lease_, /*connectMaterial=*/false);
  auto result = Client().ConnectMaterial(false);
  ASSERT_TRUE(result) << result.error().Message();
  expectFinishedMaterial(*result, lease_);
  EXPECT_EQ(PathsSeen(), (std::vector<std::string>{kBootstrap, kConnectMaterial, kLeases, resolve_}));
  EXPECT_TRUE(json::parse(RequestsFor(kConnectMaterial).at(0).body).at("privacy_policy_accepted").get<bool>())
      << "connect-material always says accepted";
  EXPECT_FALSE(json::parse(RequestsFor(kLeases).at(0).body).at("privacy_policy_accepted").get<bool>());
  // The resolve request repeats the references from bootstrap and from the lease together with the
  // lease's token. Whole objects are compared, so a missing or added field fails.
  EXPECT_EQ(json::parse(RequestsFor(resolve_).at(0).body),
            json({{"connection_lease_ref", lease_.leaseRef},
                  {"safe_config_ref", lease_.safeConfigRef},
                  {"credential_ref", lease_.credentialRef},
                  {"client_device_ref", lease_.clientDeviceRef},
                  {"resolve_token", lease_.resolveToken},
                  {"delivery_intent", "android_native_memory_import"}}));
}

// Which connect-material refusals mean "not offered here".
TEST_F(ConnectMaterialTest, OnlyAnEndpointThatIsNotThereFallsBack) {
  struct Case {
    std::string name;
    Reply reply;
    std::string detail;  // empty: the fallback ran to a finished material
  };
  // The reason decides, not the form of the refusal: not_found leads to the fallback from the
  // envelope and from inside a denied lease. A reason in the data goes before the envelope's own,
  // as "unknown_route" does before "x". A denied lease without a reason reports its status,
  // "denied", even in a successful envelope. A 503 or a reply without a lease is final.
  const std::vector<Case> cases = {
      {"404 plain", Reply{.status = 404, .body = "no"}, ""},
      {"refusal not_found", EnvelopeReply(false, nullptr, "not_found"), ""},
      {"refusal no_route with empty data", EnvelopeReply(false, json::object(), "no_route"), ""},
      {"refusal unknown_route in data", EnvelopeReply(false, {{"denied_reason", "unknown_route"}}, "x"), ""},
      {"refusal of another reason with data", EnvelopeReply(false, json::object(), "quota_exceeded"),
       "连接租约被拒：quota_exceeded"},
      {"lease denied without a reason", EnvelopeReply(true, {{"lease", {{"status", "denied"}}}}), "连接租约被拒：denied"},
      {"lease denied with a reason", EnvelopeReply(false, {{"lease", {{"status", "denied"}, {"denied_reason", "banned"}}}}),
       "连接租约被拒：banned"},
      {"lease denied as not found", EnvelopeReply(false, {{"lease", {{"status", "denied"}, {"denied_reason", "not_found"}}}}),
       ""},
      {"ok without a lease", EnvelopeReply(true, json::object()), "connect-material 响应缺 lease"},
      {"server down", Reply{.status = 503, .body = "down"}, "连接租约被拒：http_503"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testpeers::ScriptLeaseFlow(*fake_, lease_);
    // Replaces only the connect-material reply, so it has to follow ScriptLeaseFlow. The lease and
    // resolve replies stay good for the cases that fall back.
    fake_->Script(kConnectMaterial, c.reply);
    // The fake keeps its requests from case to case, so the loop compares with the count before
    // the call: one more lease request means a fallback, the same count means none.
    auto before = RequestsFor(kLeases).size();
    auto result = Client().ConnectMaterial(true);
    if (c.detail.empty()) {
      // ASSERT rather than EXPECT, because the next line dereferences the result. A failure here
      // ends the whole test, and the remaining cases do not run.
      ASSERT_TRUE(result) << result.error().Message();
      expectFinishedMaterial(*result, lease_);
      EXPECT_EQ(RequestsFor(kLeases).size(), before + 1);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(leaseDetail(result.error()), c.detail);
      EXPECT_EQ(RequestsFor(kLeases).size(), before) << "no fallback";
    }
  }
}

// A one-shot reply carries the lease and its material together, and the two must agree with each
// other and with the device from bootstrap.
TEST_F(ConnectMaterialTest, OneShotRepliesMustAgreeWithTheRequest) {
  struct Case {
    std::string name;
    std::function<void(json&)> change;
    std::string code;
    std::string detail;
  };
  // Each change spoils one part of a good reply. A material may leave out its own lease reference,
  // as the last row shows, but one that is present must be a text equal to the lease's. An empty
  // code marks the accepted case.
  const std::vector<Case> cases = {
      {"no native_resolution", [](json& d) { d.erase("native_resolution"); }, "internal_error",
       "connect-material 响应缺 native_resolution"},
      {"another device", [](json& d) { d["lease"]["client_device_ref"] = "dev_other"; }, "internal_error",
       "connect-material 连接租约设备与取约请求不一致"},
      {"blank lease reference", [](json& d) { d["lease"]["connection_lease_ref"] = " "; }, "internal_error",
       "connect-material 响应缺 connection_lease_ref"},
      {"material not active", [](json& d) { d["native_resolution"]["status"] = "pending"; }, "internal_error",
       "connect-material 未返回 active 连接材料"},
      {"material of another lease", [](json& d) { d["native_resolution"]["connection_lease_ref"] = "lease_other"; },
       "internal_error", "connect-material 连接材料与授权租约不一致"},
      {"material lease reference not a text", [](json& d) { d["native_resolution"]["connection_lease_ref"] = 1; },
       "internal_error", "connect-material 连接材料与授权租约不一致"},
      {"no PSK", [](json& d) { d["native_resolution"].erase("psk"); }, "internal_error",
       "resolve 响应缺 server_addr / psk"},
      {"bad entry candidates", [](json& d) { d["native_resolution"]["entry_candidates"] = "x"; }, "internal_error",
       "resolve entry_candidates 格式无效：tamrel/bridge: entry_candidates must be a JSON array"},
      {"material without its own reference", [](json& d) { d["native_resolution"].erase("connection_lease_ref"); }, "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testpeers::ScriptLeaseFlow(*fake_, lease_);
    // Built anew for each case, so that one change does not carry over into the next.
    json data = testpeers::ConnectMaterialData(lease_);
    c.change(data);
    fake_->Script(kConnectMaterial, EnvelopeReply(true, data));
    auto result = Client().ConnectMaterial(true);
    if (c.code.empty()) {
      ASSERT_TRUE(result) << result.error().Message();
      expectFinishedMaterial(*result, lease_);
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(leaseCode(result.error()), c.code);
    EXPECT_EQ(leaseDetail(result.error()), c.detail);
  }
  // One check after the loop is enough, since no case here may send a lease request: a bad reply
  // from an endpoint that exists is an error, not a reason to fall back.
  EXPECT_TRUE(RequestsFor(kLeases).empty()) << "none of these falls back";
}

// Covers the lease request of the fallback path. Denials keep their reason, except that
// member_session_required becomes a code of its own. A grant without resolution data or without
// its token counts as denied, while a missing reference or another device is an internal error.
TEST_F(ConnectMaterialTest, LeaseRequestOutcomes) {
  struct Case {
    std::string name;
    json grant;
    std::string code;
    std::string detail;
  };
  // Each variant below is a copy of this good grant with one defect, so the row's error can only
  // come from that defect.
  json granted = testpeers::ConnectionLeaseData(lease_);
  json blankRef = granted;
  blankRef["connection_lease_ref"] = "  ";
  json otherDevice = granted;
  otherDevice["client_device_ref"] = "dev_other";
  json noResolution = granted;
  noResolution.erase("native_resolution");
  json noToken = granted;
  noToken["native_resolution"].erase("resolve_token");
  const std::vector<Case> cases = {
      {"denied with a reason", testpeers::DeniedLeaseData("no_quota"), "lease_denied", "连接租约被拒：no_quota"},
      {"denied without a reason", json{{"status", "denied"}}, "lease_denied", "连接租约被拒：denied"},
      {"session required", testpeers::DeniedLeaseData("member_session_required"), "member_session_required",
       "连接需要有效会员会话"},
      {"granted without a reference", blankRef, "internal_error", "租约响应缺 connection_lease_ref"},
      {"granted to another device", otherDevice, "internal_error", "连接租约设备与取约请求不一致"},
      {"granted without resolution", noResolution, "lease_denied", "连接租约被拒：native_resolution_missing"},
      {"granted without a token", noToken, "lease_denied", "连接租约被拒：native_resolution_missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testpeers::ScriptLeaseFlow(*fake_, lease_, false);
    // The envelope's success flag follows the grant's status, so denied rows arrive in a failed
    // envelope and their reason must still be read from the data.
    fake_->Script(kLeases, EnvelopeReply(c.grant.value("status", "") == "granted", c.grant));
    auto result = Client().ConnectMaterial(true);
    ASSERT_FALSE(result);
    EXPECT_EQ(leaseCode(result.error()), c.code);
    EXPECT_EQ(leaseDetail(result.error()), c.detail);
  }
  // Every case has to stop at the lease; asking the resolve endpoint after a refused or incomplete
  // grant would show up here.
  EXPECT_TRUE(RequestsFor(resolve_).empty());
}

TEST_F(ConnectMaterialTest, AResolveEndpointOfAnotherOriginIsNeverAsked) {
  // A second listening origin, so that a request sent to the wrong place would be recorded and not
  // just fail to connect.
  auto other = fake_->AddOrigin(testpeers::Scheme::http);
  ASSERT_TRUE(other) << other.error().Message();
  const std::string port = std::to_string(fake_->Port());
  for (const std::string& endpoint : std::vector<std::string>{(*other)->BaseURL() + "/resolve", "//127.0.0.1:" + port + "/resolve",
                                     "//evil.invalid/resolve", "https://127.0.0.1:" + port + "/resolve",
                                     "resolve", "ftp://127.0.0.1:" + port + "/resolve"}) {
    SCOPED_TRACE(endpoint);
    LeaseGrant grant{.LeaseRef = "l", .Status = "granted", .ResolveEndpoint = endpoint, .ResolveToken = "t"};
    auto before = fake_->Requests().size();
    auto result = Client().ResolveMaterial(grant);
    ASSERT_FALSE(result);
    EXPECT_EQ(leaseCode(result.error()), "internal_error");
    EXPECT_EQ(leaseDetail(result.error()), "材料解析地址不属于当前控制面");
    // An unchanged count shows that the address is checked before anything is sent, so the resolve
    // token does not leave the client.
    EXPECT_EQ(fake_->Requests().size(), before);
  }
  EXPECT_TRUE((*other)->Requests().empty());

  // The counterpart to the loop: a full URL on the control plane's own origin is accepted, so the
  // refusals are not about absolute addresses as such. This grant has no Status, which
  // ResolveMaterial does not require.
  fake_->Script("/resolve", EnvelopeReply(true, testpeers::ResolvedMaterialData(lease_)));
  LeaseGrant sameOrigin{.LeaseRef = lease_.leaseRef, .ResolveEndpoint = fake_->BaseURL() + "/resolve", .ResolveToken = "t"};
  auto resolved = Client().ResolveMaterial(sameOrigin);
  ASSERT_TRUE(resolved) << resolved.error().Message();
  EXPECT_EQ(resolved->PSK, lease_.psk);
}

TEST_F(ConnectMaterialTest, BootstrapFindsTheCredentialWhereTheControlPlanePutsIt) {
  struct Case {
    std::string name;
    json data;
    std::string device;  // empty: refused
    std::string credential;
  };
  // The credential inside "entitlement" comes first; an empty one counts as missing and the
  // top-level one is used, giving "c" in the second row and "e" in the third. The device has no
  // such second place, so without a "client_device" object the reply is refused even when a
  // credential is there.
  const std::vector<Case> cases = {
      {"entitlement", testpeers::BootstrapData(lease_), lease_.clientDeviceRef, lease_.credentialRef},
      {"top level when the entitlement has none",
       {{"client_device", {{"client_device_ref", "d"}}}, {"entitlement", {{"credential_ref", ""}}}, {"credential_ref", "c"}},
       "d", "c"},
      {"entitlement wins", {{"client_device", {{"client_device_ref", "d"}}}, {"entitlement", {{"credential_ref", "e"}}},
                            {"credential_ref", "c"}}, "d", "e"},
      {"no device", {{"credential_ref", "c"}, {"entitlement", {{"credential_ref", "e"}}}}, "", ""},
      {"device not an object", {{"client_device", "d"}, {"credential_ref", "c"}}, "", ""},
      {"no credential", {{"client_device", {{"client_device_ref", "d"}}}}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->Script(kBootstrap, EnvelopeReply(true, c.data));
    auto refs = Client().Bootstrap();
    // Refused cases share one text whichever reference is missing, so the case's credential is not
    // looked at here.
    if (c.device.empty()) {
      ASSERT_FALSE(refs);
      EXPECT_EQ(leaseDetail(refs.error()), "bootstrap 响应缺 client_device_ref / credential_ref");
      continue;
    }
    ASSERT_TRUE(refs) << refs.error().Message();
    EXPECT_EQ(refs->ClientDeviceRef, c.device);
    EXPECT_EQ(refs->CredentialRef, c.credential);
  }
}

// The reason must match as a whole: "http_4040" and "xnot_found" do not count although they
// contain a listed reason. Wrapping the error does not hide it.
TEST(IsEndpointUnavailable, OnlyTheNotOfferedReasonsOfALeaseDenial) {
  struct Case {
    base::Error err;
    bool unavailable;
  };
  // The last two rows separate kind from text. An internal failure ending in "：not_found" counts,
  // so the lease_denied code is not required, while a plain error with the complete denial text
  // does not count.
  const std::vector<Case> cases = {
      {failLeaseDenied("http_404").AsError(), true},
      {failLeaseDenied("not_found").AsError(), true},
      {failLeaseDenied("no_route").AsError(), true},
      {failLeaseDenied("unknown_route").AsError(), true},
      {base::Wrap(failLeaseDenied("no_route").AsError(), "outer"), true},
      {failLeaseDenied("http_4040").AsError(), false},
      {failLeaseDenied("xnot_found").AsError(), false},
      {failLeaseDenied("http_503").AsError(), false},
      {failLeaseDenied("member_session_required").AsError(), false},
      {failInternal("：not_found").AsError(), true},
      {base::NewError("连接租约被拒：not_found"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(isEndpointUnavailable(c.err), c.unavailable) << c.err.Message();
}

}  // namespace
}  // namespace tamrel::winclient
