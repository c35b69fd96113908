#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/account/member_profile.h"
#include "cmd/tamrel-winclient/account/quota.h"
#include "cmd/tamrel-winclient/account/tests/member_fixture.h"

namespace tamrel::winclient {
namespace {

using nlohmann::json;
using testpeers::EnvelopeReply;
using testsupport::classifiedCode;

TEST(BuildQuotaData, TakesTheDailyQuotaAndExemptionFromWhereTheyAre) {
  const struct {
    const char* name;
    json membership;
    json freeClaims;
    std::int64_t daily;
    bool exempt;
  } cases[] = {
      {"free claims give the quota", {{"daily_free_seconds", 900}}, {{"daily_quota_seconds", 1800}}, 1800, false},
      {"without it the membership's", {{"daily_free_seconds", 900}}, json::object(), 900, false},
      {"a zero quota falls back too", {{"daily_free_seconds", "900"}}, {{"daily_quota_seconds", 0}}, 900, false},
      {"a paid tier is exempt", {{"effective_tier", "premium"}}, json::object(), 0, true},
      {"tiers are exact", {{"effective_tier", "Premium"}}, json::object(), 0, false},
      {"the free claims' flag wins", {{"effective_tier", "basic"}}, {{"subscription_exempt", false}}, 0, false},
      {"a flag that is no boolean does not", {{"effective_tier", "standard"}}, {{"subscription_exempt", "no"}}, 0,
       true},
      {"an explicit exemption", {{"effective_tier", "free"}}, {{"subscription_exempt", true}}, 0, true},
  };
  for (const auto& c : cases) {
    quotaData quota = buildQuotaData(c.membership, c.freeClaims);
    EXPECT_EQ(quota.DailyQuotaSeconds, c.daily) << c.name;
    EXPECT_EQ(quota.SubscriptionExempt, c.exempt) << c.name;
  }
}

TEST(BuildQuotaData, SetsTrafficAndDedicatedAccessOnlyWhenTheySaySomething) {
  json membership = {{"effective_tier", "standard"},
                     {"renewal_payment_failed", "true"},
                     {"traffic", {{"used_bytes", 0}, {"quota_bytes", "0"}, {"period_reset_at", ""}, {"over_quota", 0}}},
                     {"dedicated", {{"ip_type", ""}, {"bandwidth_mbps", 0}}}};
  quotaData quiet = buildQuotaData(membership, json::object());
  EXPECT_FALSE(quiet.Traffic);
  EXPECT_FALSE(quiet.Dedicated);
  EXPECT_FALSE(quiet.RenewalPaymentFailed);
  EXPECT_FALSE(json(quiet).contains("traffic"));
  EXPECT_FALSE(json(quiet).contains("dedicated"));

  membership["traffic"]["over_quota"] = "yes";
  membership["dedicated"]["bandwidth_mbps"] = 100.5;
  quotaData told = buildQuotaData(membership, json::object());
  ASSERT_TRUE(told.Traffic);
  EXPECT_EQ(told.Traffic->OverQuota, "yes");
  ASSERT_TRUE(told.Dedicated);
  EXPECT_EQ(told.Dedicated->BandwidthMbps, 100);
  EXPECT_EQ(json(told)["traffic"], json({{"over_quota", "yes"}}));
}

using MemberQuotaTest = testsupport::MemberAccountTest;

TEST_F(MemberQuotaTest, TheSnapshotReadsBothRepliesWithTheBearerToken) {
  testpeers::ScriptMemberFlow(Fake(), member_);
  auto quota = fetchQuotaSnapshot(BaseURL(), SignedInSession());
  ASSERT_TRUE(quota) << quota.error().Message();
  EXPECT_EQ(quota->EffectiveTier, member_.effectiveTier);
  EXPECT_EQ(quota->DailyQuotaSeconds, member_.dailyQuotaSeconds);
  EXPECT_EQ(quota->TodayUsedSeconds, member_.todayUsedSeconds);
  EXPECT_EQ(quota->NextClaimAvailableAt, member_.nextClaimAvailableAt);
  ASSERT_TRUE(quota->Traffic);
  EXPECT_EQ(quota->Traffic->QuotaBytes, 10737418240);

  for (const char* path : {testpeers::fakeMembershipSnapshotPath, testpeers::fakeDailyFreePath}) {
    auto requests = RequestsFor(path);
    ASSERT_EQ(requests.size(), 1u) << path;
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].Header("Authorization"), "Bearer " + member_.token);
    EXPECT_EQ(requests[0].Header("Cookie"), std::nullopt) << "the lease client sends no cookie";
  }
}

TEST_F(MemberQuotaTest, TheFirstRefusalEndsTheSnapshot) {
  Fake().Script(testpeers::fakeMembershipSnapshotPath, EnvelopeReply(false, nullptr, "member_session_required"));
  auto quota = fetchQuotaSnapshot(BaseURL(), SignedInSession());
  ASSERT_FALSE(quota);
  EXPECT_EQ(classifiedCode(quota.error()), "member_session_required");
  EXPECT_TRUE(RequestsFor(testpeers::fakeDailyFreePath).empty());
}

TEST_F(MemberQuotaTest, AClaimRefusedWithDataShowsTheRefreshedQuotaAndWithoutDataFails) {
  testpeers::ScriptMemberFlow(Fake(), member_);
  // The claim's POST and the snapshot's GET share the path: the first reply
  // answers the claim.
  Fake().Script(testpeers::fakeDailyFreePath,
                std::vector{EnvelopeReply(false, {{"denied_reason", "already_claimed"}}, "already_claimed"),
                            EnvelopeReply(true, testpeers::DailyFreeData(member_))});
  auto claimed = claimDailyFree(BaseURL(), SignedInSession());
  ASSERT_TRUE(claimed) << claimed.error().Message();
  EXPECT_EQ(claimed->TodayUsedSeconds, member_.todayUsedSeconds);
  auto requests = RequestsFor(testpeers::fakeDailyFreePath);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, "{}");
  EXPECT_EQ(requests[1].method, "GET");

  Fake().Script(testpeers::fakeDailyFreePath, EnvelopeReply(false, nullptr, "already_claimed"));
  auto refused = claimDailyFree(BaseURL(), SignedInSession());
  ASSERT_FALSE(refused);
  EXPECT_EQ(classifiedCode(refused.error()), "lease_denied");
  EXPECT_EQ(RequestsFor(testpeers::fakeMembershipSnapshotPath).size(), 1u) << "no snapshot after a failed claim";
}

TEST_F(MemberQuotaTest, TheProfileReadsDevicesWhateverItsAvailabilitySays) {
  json data = testpeers::MemberDevicesData(member_);
  data["profile_available"] = false;
  data["profile"]["devices"].push_back("not a device");
  data["orders"].push_back(7);
  Fake().Script(testpeers::fakeMemberDevicesPath, EnvelopeReply(true, data));
  auto profile = fetchMemberProfile(BaseURL(), SignedInSession());
  ASSERT_TRUE(profile) << profile.error().Message();
  EXPECT_FALSE(profile->ProfileOK);
  ASSERT_EQ(profile->Devices.size(), 1u);
  EXPECT_EQ(profile->Devices[0].Platform, "windows");
  EXPECT_EQ(profile->Devices[0].LastConnectAt, "2026-12-30T21:15:00Z");
  EXPECT_EQ(profile->ActiveDevices, 1);
  EXPECT_EQ(profile->MaxDevices, 5);
  ASSERT_EQ(profile->Orders.size(), 1u);
  EXPECT_EQ(profile->Orders[0].DeliveryStatus, "delivered");
  EXPECT_EQ(RequestsFor(testpeers::fakeMemberDevicesPath).at(0).Header("Authorization"), "Bearer " + member_.token);

  Fake().Script(testpeers::fakeMemberDevicesPath, testpeers::Reply{.body = "<html>"});
  auto broken = fetchMemberProfile(BaseURL(), SignedInSession());
  ASSERT_FALSE(broken);
  EXPECT_EQ(classifiedCode(broken.error()), "internal_error");
}

}  // namespace
}  // namespace tamrel::winclient
