#include "testpeers/http/fake_member_endpoints.h"

#include <gtest/gtest.h>

#include "http/client.h"

namespace tamrel::testpeers {
namespace {

using nlohmann::json;

struct Exchange {
  int status = 0;
  json envelope{};
  std::vector<std::pair<std::string, std::string>> headers{};
};

Exchange Send(const std::string& method, const std::string& url) {
  auto response = method == "GET" ? http::Client().Get(url) : http::Client().Post(url, "application/json", "{}");
  EXPECT_TRUE(response) << method << " " << url << ": " << response.error().Message();
  if (!response) return {};
  Exchange exchange{.status = response->status, .envelope = json::parse(response->body, nullptr, false)};
  for (const auto& header : response->headers) exchange.headers.emplace_back(header.name, header.value);
  return exchange;
}

TEST(FakeMemberEndpoints, ScriptEveryMemberEndpointFromOneMember) {
  auto fake = FakeControlPlane::Start();
  ASSERT_TRUE(fake) << fake.error().Message();
  FakeMember member;
  ScriptMemberFlow(**fake, member);
  const std::string base = (*fake)->BaseURL();

  const struct {
    std::string method;
    std::string path;
    json data;
  } cases[] = {
      {"GET", fakeMembershipSnapshotPath, MembershipSnapshotData(member)},
      {"GET", fakeDailyFreePath, DailyFreeData(member)},
      {"POST", fakeDailyFreePath, DailyFreeData(member)},
      {"GET", fakeMemberDevicesPath, MemberDevicesData(member)},
      {"GET", fakeMemberProfilePath, MemberProfileData(member)},
      {"GET", fakePublicCatalogPath, PublicCatalogData()},
      {"POST", fakePurchaseEntryPath, PurchaseEntryData(member)},
      {"POST", fakeMemberLogoutPath, json::object()},
  };
  for (const auto& c : cases) {
    Exchange got = Send(c.method, base + c.path);
    EXPECT_EQ(got.status, 200) << c.path;
    EXPECT_EQ(got.envelope, json({{"ok", true}, {"data", c.data}})) << c.method << " " << c.path;
  }
  EXPECT_EQ(DailyFreeData(member)["daily_quota_seconds"], member.dailyQuotaSeconds);
  EXPECT_EQ(PurchaseEntryData(member)["purchase_url"], member.purchaseURL);

  // The profile and the session check name the member by its reference.
  EXPECT_EQ(MemberProfileData(member)["member"]["user_ref"], member.userRef);
  EXPECT_EQ(MemberProfileData(member)["profile"]["devices"][0]["device_slot_ref"], "slot_fake_1");
  Exchange checked = Send("GET", base + fakeMemberSessionPath);
  EXPECT_EQ(checked.status, 200);
  EXPECT_EQ(checked.envelope, SessionCheckBody(member));
  for (const json* member_of : {&checked.envelope["member"], &checked.envelope["data"]["member"]}) {
    EXPECT_EQ((*member_of)["user_ref"], member.userRef);
    EXPECT_EQ((*member_of)["nickname"], member.nickname);
  }
  EXPECT_EQ(checked.envelope["authenticated"], true);
  EXPECT_EQ(checked.envelope["member_present"], true);

  for (const char* path : {fakeMemberLoginPath, fakeMemberRegisterPath}) {
    Exchange signedIn = Send("POST", base + path);
    EXPECT_EQ(signedIn.envelope["data"]["member"]["email"], member.email) << path;
    EXPECT_EQ(signedIn.envelope["data"]["member"]["user_ref"], member.userRef) << path;
    EXPECT_EQ(signedIn.envelope["data"]["authenticated"], true) << path;
    std::vector<std::string> cookies;
    for (const auto& [name, value] : signedIn.headers) {
      if (name == "Set-Cookie" || name == "set-cookie") cookies.push_back(value);
    }
    EXPECT_EQ(cookies, std::vector<std::string>{"tamrel_member_session=" + member.token + "; Path=/; HttpOnly; Secure"})
        << path;
  }
}

}  // namespace
}  // namespace tamrel::testpeers
