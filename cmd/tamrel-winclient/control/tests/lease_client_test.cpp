#include "cmd/tamrel-winclient/control/lease_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "cmd/tamrel-winclient/control/tests/lease_fixture.h"

namespace tamrel::winclient {
namespace {

using testpeers::EnvelopeReply;
using testpeers::Reply;
using testsupport::leaseCode;
using testsupport::leaseDetail;
using nlohmann::json;
using ms = std::chrono::milliseconds;

class LeasePostTest : public testsupport::LeaseClientTest {};

Reply plain(int status, std::string body) { return Reply{.status = status, .body = std::move(body)}; }
Reply withStatus(int status, Reply reply) {
  reply.status = status;
  return reply;
}

TEST_F(LeasePostTest, TwoServerFailuresThenOkWaitTheRealPauses) {
  fake_->Script("/p", {plain(503, "busy"), plain(503, "busy"), EnvelopeReply(true, {{"n", 3}})});
  LeaseClient client = Client();
  client.RetryWait = LeaseClient::defaultRetryWait;
  auto start = std::chrono::steady_clock::now();
  auto data = client.postJSON("/p", json::object(), false);
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(data) << data.error().Message();
  EXPECT_EQ(*data, json({{"n", 3}}));
  EXPECT_GE(waited, ms(1050));
  EXPECT_EQ(RequestsFor("/p").size(), 3u);
}

TEST_F(LeasePostTest, AttemptsPausesAndOutcomes) {
  struct Case {
    std::string name;
    std::vector<Reply> replies;
    std::string code;    // "" for success
    std::string detail;  // what the detail starts with
    std::size_t requests;
    std::vector<ms> pauses;
  };
  const std::string unreachable = "地址不可达：" + fake_->BaseURL() + "（";
  const Reply dropped{.drop = Reply::Drop::beforeReply};
  const Reply cut{.body = R"({"ok":true,"data":{"long":"enough to be cut"}})", .drop = Reply::Drop::midBody};
  const std::vector<Case> cases = {
      {"503 503 200", {plain(503, "x"), plain(503, "x"), EnvelopeReply(true, {{"n", 1}})}, "", "", 3, {ms(350), ms(700)}},
      {"three 503 not JSON", {plain(503, "<html>busy</html>")}, "lease_denied", "连接租约被拒：http_503", 3,
       {ms(350), ms(700)}},
      {"a 5xx envelope is retried too", {withStatus(500, EnvelopeReply(false, nullptr, "x")), EnvelopeReply(true, {{"n", 1}})},
       "", "", 2, {ms(350)}},
      {"404 not JSON is final", {plain(404, "404 page not found")}, "lease_denied", "连接租约被拒：http_404", 1, {}},
      {"200 not JSON", {plain(200, "hello")}, "internal_error", "响应非 JSON（/p）: ", 1, {}},
      {"400 not JSON", {plain(400, "")}, "internal_error", "响应非 JSON（/p）: ", 1, {}},
      {"refusal", {Reply{.status = 403, .body = R"({"ok":false,"error":"banned"})"}}, "lease_denied",
       "连接租约被拒：banned", 1, {}},
      {"dropped thrice", {dropped}, "server_unreachable", unreachable, 3, {ms(350), ms(700)}},
      {"cut off thrice", {cut}, "server_unreachable", unreachable, 3, {ms(350), ms(700)}},
      {"502, dropped, ok", {plain(502, "x"), dropped, EnvelopeReply(true, {{"n", 1}})}, "", "", 3, {ms(350), ms(700)}},
      {"dropped, then 404", {dropped, plain(404, "")}, "lease_denied", "连接租约被拒：http_404", 2, {ms(350)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/p";
    fake_->Script(path, c.replies);
    pauses_.clear();
    auto before = RequestsFor(path).size();
    auto data = Client().postJSON(path, json::object(), false);
    EXPECT_EQ(RequestsFor(path).size() - before, c.requests);
    EXPECT_EQ(pauses_, c.pauses);
    if (c.code.empty()) {
      ASSERT_TRUE(data) << data.error().Message();
      EXPECT_EQ(*data, json({{"n", 1}}));
      continue;
    }
    ASSERT_FALSE(data);
    EXPECT_EQ(leaseCode(data.error()), c.code);
    EXPECT_TRUE(leaseDetail(data.error()).starts_with(c.detail)) << leaseDetail(data.error());
  }
}

// What each call makes of one reply: data, none (GET only) or a refusal.
TEST_F(LeasePostTest, EnvelopeMatrix) {
  struct Case {
    std::string name;
    Reply reply;
    std::string post;         // postJSON without error data: the data dumped, or the error's detail
    std::string postAllowed;  // with error data allowed
    std::string get;          // "none" for no data
  };
  const std::vector<Case> cases = {
      {"ok with data", EnvelopeReply(true, {{"a", 1}}), R"({"a":1})", R"({"a":1})", R"({"a":1})"},
      {"ok with null data", EnvelopeReply(true), "连接租约被拒：http_200", "连接租约被拒：http_200", "none"},
      {"ok with a list", EnvelopeReply(true, json::array({1})), "连接租约被拒：http_200", "连接租约被拒：http_200", "none"},
      {"refused with a reason in data", EnvelopeReply(false, {{"denied_reason", "y"}}, "x"), "连接租约被拒：y",
       R"({"denied_reason":"y"})", "连接租约被拒：x"},
      {"refused, reason not a text", EnvelopeReply(false, {{"denied_reason", 5}}, "x"), "连接租约被拒：x",
       R"({"denied_reason":5})", "连接租约被拒：x"},
      {"refused, no reason", EnvelopeReply(false), "连接租约被拒：http_200", "连接租约被拒：http_200",
       "连接租约被拒：http_200"},
      {"session required", EnvelopeReply(false, nullptr, "member_session_required"), "连接需要有效会员会话",
       "连接需要有效会员会话", "连接需要有效会员会话"},
  };
  const auto outcome = [](const auto& result) -> std::string {
    if (!result) return leaseDetail(result.error());
    if constexpr (std::is_same_v<std::decay_t<decltype(*result)>, json>) {
      return result->dump();
    } else {
      return *result ? (*result)->dump() : "none";
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->Script("/e", c.reply);
    LeaseClient client = Client();
    EXPECT_EQ(outcome(client.postJSON("/e", json::object(), false)), c.post);
    EXPECT_EQ(outcome(client.postJSON("/e", json::object(), true)), c.postAllowed);
    EXPECT_EQ(outcome(client.getJSON("/e")), c.get);
  }
  auto required = Client().getJSON("/e");
  ASSERT_FALSE(required);
  EXPECT_EQ(leaseCode(required.error()), "member_session_required");
}

TEST_F(LeasePostTest, SendsJSONWithABearerTokenOnly) {
  fake_->Script("/r", EnvelopeReply(true, {{"a", 1}}));
  LeaseClient client = Client();
  ASSERT_TRUE(client.postJSON("/r", {{"b", 2}, {"a", "x"}}, false));
  ASSERT_TRUE(client.getJSON(fake_->BaseURL() + "/r")) << "a whole URL is used as it is";
  client.SessionToken.clear();
  ASSERT_TRUE(client.getJSON("/r"));

  auto requests = RequestsFor("/r");
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, R"({"a":"x","b":2})");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].Header("Accept"), "application/json");
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer tok") << "the token is trimmed";
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].Header("Accept"), "application/json");
  EXPECT_EQ(requests[1].Header("Authorization"), "Bearer tok");
  EXPECT_EQ(requests[2].Header("Authorization"), std::nullopt);
  for (const auto& request : requests) EXPECT_EQ(request.Header("Cookie"), std::nullopt);
}

TEST_F(LeasePostTest, UnbuildableURLsAndUnreachableGETs) {
  LeaseClient client = Client();
  auto post = client.postJSON("http://[::1", json::object(), false);
  ASSERT_FALSE(post);
  EXPECT_EQ(leaseCode(post.error()), "address_format_error");
  auto get = client.getJSON("http://[::1");
  ASSERT_FALSE(get);
  EXPECT_EQ(leaseCode(get.error()), "address_format_error");

  auto resetting = fake_->Resetting();
  ASSERT_TRUE(resetting) << resetting.error().Message();
  auto unreachable = client.getJSON((*resetting)->BaseURL() + "/x");
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(leaseCode(unreachable.error()), "server_unreachable");
  EXPECT_EQ((*resetting)->Accepted(), 1) << "a GET is tried once";
  EXPECT_TRUE(pauses_.empty());
}

TEST(NewLeaseClient, NormalisesTheBaseOrRefusesIt) {
  auto client = NewLeaseClient("cp.example/api/", "\ttok\n", "v1");
  ASSERT_TRUE(client) << client.error().Message();
  EXPECT_EQ(client->APIBase, "https://cp.example/api");
  EXPECT_EQ(client->SessionToken, "tok");
  EXPECT_EQ(client->AppVersion, "v1");
  EXPECT_EQ(client->HTTP.Timeout(), leaseRequestTimeout);

  auto refused = NewLeaseClient("  ", "", "v1");
  ASSERT_FALSE(refused);
  const classifiedError* classified = FindClassified(refused.error());
  ASSERT_NE(classified, nullptr);
  EXPECT_EQ(classified->Code, "api_base_invalid");
  EXPECT_EQ(classified->Kind, guiFailTunPermission);
  EXPECT_EQ(classified->Detail, "控制面 URL 无效 issue=empty");
}

}  // namespace
}  // namespace tamrel::winclient
