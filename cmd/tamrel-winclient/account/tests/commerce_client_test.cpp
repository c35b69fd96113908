#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/account/commerce_client.h"
#include "cmd/tamrel-winclient/account/tests/member_fixture.h"
#include "cmd/tamrel-winclient/clientcore/classified_error.h"

namespace tamrel::winclient {
namespace {

using nlohmann::json;
using testpeers::EnvelopeReply;
using testsupport::classifiedCode;
using testsupport::classifiedDetail;

constexpr const char* kPath = "/api/tamrel/client/points/status";

class CommerceClientTest : public testsupport::MemberAccountTest {
 protected:
  commerceClient Client(std::string_view token) {
    auto client = newCommerceClient(BaseURL() + "/", token);
    EXPECT_TRUE(client) << client.error().Message();
    return client ? std::move(*client) : commerceClient{};
  }
};

TEST_F(CommerceClientTest, SendsTheTrimmedTokenAsBearerAndSessionCookie) {
  Fake().Script(kPath, EnvelopeReply(true, json::object()));
  commerceClient client = Client("  tok_1 \n");
  EXPECT_EQ(client.APIBase, BaseURL());
  EXPECT_EQ(client.Token, "tok_1");
  ASSERT_TRUE(client.getJSON(kPath));

  auto requests = RequestsFor(kPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer tok_1");
  EXPECT_EQ(requests[0].Header("Cookie"), "tamrel_member_session=tok_1");
  EXPECT_EQ(requests[0].Header("Accept"), "application/json");
  EXPECT_FALSE(requests[0].Header("Content-Type"));
}

TEST_F(CommerceClientTest, WithoutATokenSendsNoAuthentication) {
  Fake().Script(kPath, EnvelopeReply(true, json::object()));
  ASSERT_TRUE(Client("   ").getJSON(kPath));
  auto requests = RequestsFor(kPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].Header("Authorization"));
  EXPECT_FALSE(requests[0].Header("Cookie"));
}

TEST_F(CommerceClientTest, PostsCompactSortedJSON) {
  Fake().Script(kPath, EnvelopeReply(true, json::object()));
  ASSERT_TRUE(Client("t").postJSON(kPath, json{{"z", 1}, {"a", "b"}}));
  auto requests = RequestsFor(kPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, R"({"a":"b","z":1})");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
}

TEST_F(CommerceClientTest, ADataObjectIsTheResultWhateverOkSays) {
  const struct {
    const char* name;
    testpeers::Reply reply;
    json data;
  } cases[] = {
      {"ok with data", EnvelopeReply(true, {{"status", "confirmed"}}), {{"status", "confirmed"}}},
      {"a refusal as data", EnvelopeReply(false, {{"status", "denied"}}, "denied"), {{"status", "denied"}}},
      {"an empty object", EnvelopeReply(false, json::object()), json::object()},
  };
  for (const auto& c : cases) {
    Fake().Script(kPath, c.reply);
    auto data = Client("t").getJSON(kPath);
    ASSERT_TRUE(data) << c.name << ": " << data.error().Message();
    EXPECT_EQ(*data, c.data) << c.name;
  }
}

TEST_F(CommerceClientTest, AReplyWithoutADataObjectIsRefusedWithItsReason) {
  testpeers::Reply forbidden = EnvelopeReply(false);
  forbidden.status = 403;
  testpeers::Reply notJSON{.status = 502, .body = "<html>bad gateway</html>"};
  const struct {
    const char* name;
    testpeers::Reply reply;
    const char* code;
    const char* detailPart;
  } cases[] = {
      {"the envelope's error", EnvelopeReply(false, nullptr, "member_session_required"), "member_session_required", ""},
      {"ok but data is a list", EnvelopeReply(true, json::array({1}), "quota"), "lease_denied", "quota"},
      {"no error: the status code", forbidden, "lease_denied", "http_403"},
      {"no envelope", notJSON, "internal_error", "响应非 JSON（/api/tamrel/client/points/status）"},
  };
  for (const auto& c : cases) {
    Fake().Script(kPath, c.reply);
    auto data = Client("t").getJSON(kPath);
    ASSERT_FALSE(data) << c.name;
    EXPECT_EQ(classifiedCode(data.error()), c.code) << c.name;
    EXPECT_NE(classifiedDetail(data.error()).find(c.detailPart), std::string::npos)
        << c.name << ": " << classifiedDetail(data.error());
  }
}

TEST_F(CommerceClientTest, AnUnreachableControlPlaneIsTriedOnce) {
  auto resetting = Fake().Resetting();
  ASSERT_TRUE(resetting) << resetting.error().Message();
  auto client = newCommerceClient((*resetting)->BaseURL(), "t");
  ASSERT_TRUE(client) << client.error().Message();

  auto data = client->getJSON(kPath);
  ASSERT_FALSE(data);
  const classifiedError* classified = FindClassified(data.error());
  ASSERT_NE(classified, nullptr);
  EXPECT_EQ(classified->Kind, guiFailUnreachable);
  EXPECT_EQ(classified->Code, "server_unreachable");
  EXPECT_TRUE(classified->Detail.starts_with("地址不可达：" + (*resetting)->BaseURL() + "（")) << classified->Detail;
  EXPECT_EQ(classified->En, "Server unreachable. Check this network or the node address.");
  EXPECT_EQ((*resetting)->Accepted(), 1);
}

TEST(NewCommerceClient, RefusesABaseThatDoesNotNormalise) {
  auto client = newCommerceClient("ftp://example.invalid", "t");
  ASSERT_FALSE(client);
  EXPECT_EQ(classifiedCode(client.error()), "api_base_invalid");
}

TEST(UnavailableRetryVisible, OnlyForALoadedUnavailableView) {
  EXPECT_TRUE(unavailableRetryVisible(true, pointsViewUnavailable));
  EXPECT_FALSE(unavailableRetryVisible(false, pointsViewUnavailable));
  for (pointsViewState state : {pointsViewLoading, pointsViewNeedSignIn, pointsViewEmpty, pointsViewLoaded}) {
    EXPECT_FALSE(unavailableRetryVisible(true, state)) << state;
  }
}

}  // namespace
}  // namespace tamrel::winclient
