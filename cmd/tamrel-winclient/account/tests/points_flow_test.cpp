#include <set>
#include <string>

#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/account/points.h"
#include "cmd/tamrel-winclient/account/tests/member_fixture.h"
#include "cmd/tamrel-winclient/clientcore/classified_error.h"
#include "cmd/tamrel-winclient/clientcore/fail_makers.h"
#include "testpeers/http/fake_points_endpoints.h"

namespace tamrel::winclient {
namespace {

using nlohmann::json;
using testpeers::EnvelopeReply;
using testsupport::classifiedCode;

class PointsFlowTest : public testsupport::MemberAccountTest {
 protected:
  void SetUp() override {
    MemberAccountTest::SetUp();
    testpeers::ScriptPointsFlow(Fake(), points_);
  }
  std::optional<MemberSession> Session() const { return SignedInSession(); }

  testpeers::FakePointsMember points_;
};

TEST_F(PointsFlowTest, LoadsTheBalanceAndItemsIntoALoadedView) {
  pointsStatusFetch status = fetchPointsStatus(BaseURL(), Session());
  ASSERT_FALSE(status.Err) << status.Err.Message();
  EXPECT_EQ(status.Status.Balance, points_.balance);
  EXPECT_EQ(status.Status.Expiring, points_.expiring);
  EXPECT_EQ(status.Status.Pending, points_.pending);
  ASSERT_EQ(status.Status.Ledger.size(), 3u);
  EXPECT_EQ(status.Status.Ledger[1].Delta, -20);

  pointsSkusFetch skus = fetchPointsSkus(BaseURL(), Session());
  ASSERT_FALSE(skus.Err) << skus.Err.Message();
  ASSERT_EQ(skus.SKUs.size(), 2u);
  EXPECT_FALSE(skus.SKUs[0].SoldOut());
  EXPECT_EQ(skus.SKUs[1].DurationSeconds, 2 * 86400);

  EXPECT_EQ(buildPointsView(status.Status, skus.SKUs, {}).State, pointsViewLoaded);
  auto requests = RequestsFor(testpeers::fakePointsStatusPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer " + member_.token);
}

TEST_F(PointsFlowTest, WithoutASessionAsksForSignInAndListsItemsUnauthenticated) {
  pointsStatusFetch status = fetchPointsStatus(BaseURL(), std::nullopt);
  EXPECT_TRUE(status.Status.AuthRequired);
  EXPECT_EQ(classifiedCode(status.Err), "member_auth_failed");
  EXPECT_EQ(buildPointsView(status.Status, {}, status.Err).State, pointsViewNeedSignIn);
  EXPECT_TRUE(RequestsFor(testpeers::fakePointsStatusPath).empty());

  pointsSkusFetch skus = fetchPointsSkus(BaseURL(), std::nullopt);
  ASSERT_FALSE(skus.Err) << skus.Err.Message();
  EXPECT_EQ(skus.SKUs.size(), 2u);
  auto requests = RequestsFor(testpeers::fakePointsSkusPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].Header("Authorization"));
  EXPECT_FALSE(requests[0].Header("Cookie"));
}

TEST_F(PointsFlowTest, RedeemSendsTheKeyTheTrimmedItemAndAtLeastOne) {
  const struct {
    std::int64_t quantity;
    std::int64_t sent;
  } cases[] = {{3, 3}, {1, 1}, {0, 1}, {-5, 1}};
  for (const auto& c : cases) {
    pointsRedeemFetch redeem = redeemPointsSku(BaseURL(), Session(), "  sku_1 ", c.quantity, " redeem_k1 ");
    ASSERT_FALSE(redeem.Err) << redeem.Err.Message();
    EXPECT_EQ(redeem.Result.Outcome, pointsRedeemConfirmed);
    EXPECT_EQ(redeem.Result.RedemptionRef, points_.redemptionRef);
    EXPECT_EQ(redeem.Result.PointsBalanceAfter, points_.balance - points_.skuPrice);
    auto requests = RequestsFor(testpeers::fakePointsRedeemIntentsPath);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(json::parse(requests.back().body),
              json({{"idempotency_key", "redeem_k1"}, {"quantity", c.sent}, {"sku_ref", "sku_1"}}))
        << c.quantity;
  }
}

TEST_F(PointsFlowTest, RedeemWithoutAKeyMakesOne) {
  ASSERT_FALSE(redeemPointsSku(BaseURL(), Session(), "sku_1", 1, "  ").Err);
  auto requests = RequestsFor(testpeers::fakePointsRedeemIntentsPath);
  ASSERT_EQ(requests.size(), 1u);
  std::string key = json::parse(requests[0].body).at("idempotency_key");
  EXPECT_TRUE(key.starts_with("redeem_") && key.size() == 39) << key;
}

TEST_F(PointsFlowTest, ARefusalAsDataIsAnOutcomeOneWithoutDataAnError) {
  Fake().Script(testpeers::fakePointsRedeemIntentsPath,
                EnvelopeReply(false, {{"status", "denied"}, {"denied_reason", "sold_out"}}));
  pointsRedeemFetch asData = redeemPointsSku(BaseURL(), Session(), "sku_1", 1, "redeem_k");
  EXPECT_FALSE(asData.Err) << asData.Err.Message();
  EXPECT_EQ(asData.Result.Outcome, pointsRedeemDenied);
  EXPECT_EQ(asData.Result.DeniedReason, "sold_out");

  Fake().Script(testpeers::fakePointsRedeemIntentsPath, EnvelopeReply(false, nullptr, "member_session_required"));
  pointsRedeemFetch withoutData = redeemPointsSku(BaseURL(), Session(), "sku_1", 1, "redeem_k");
  EXPECT_EQ(classifiedCode(withoutData.Err), "member_session_required");
  EXPECT_EQ(withoutData.Result.Outcome, pointsRedeemConfirmed);
  EXPECT_EQ(withoutData.Result.Status, "");
}

TEST_F(PointsFlowTest, RefusesBeforeSendingWithoutSessionOrReference) {
  pointsRedeemFetch unsigned_ = redeemPointsSku(BaseURL(), std::nullopt, "sku_1", 1, "k");
  EXPECT_EQ(unsigned_.Result.Outcome, pointsRedeemAuthRequired);
  EXPECT_EQ(unsigned_.Result.Status, "auth_required");
  EXPECT_EQ(classifiedCode(unsigned_.Err), "member_auth_failed");

  pointsRedeemFetch noItem = redeemPointsSku(BaseURL(), Session(), " \t", 1, "k");
  EXPECT_EQ(noItem.Result.Outcome, pointsRedeemDenied);
  EXPECT_EQ(noItem.Result.DeniedReason, "sku_ref_required");
  EXPECT_EQ(classifiedCode(noItem.Err), "config_error");
  EXPECT_EQ(FindClassified(noItem.Err)->En, "Select an item to redeem.");

  pointsRedemptionFetch unsignedLookup = fetchPointsRedemption(BaseURL(), std::nullopt, "r");
  EXPECT_EQ(unsignedLookup.Redemption.State, pointsRedemptionNotFound);
  EXPECT_EQ(classifiedCode(unsignedLookup.Err), "member_auth_failed");

  pointsRedemptionFetch noRef = fetchPointsRedemption(BaseURL(), Session(), "  ");
  EXPECT_EQ(noRef.Redemption.State, pointsRedemptionNotFound);
  EXPECT_EQ(noRef.Redemption.Status, "not_found");
  EXPECT_EQ(FindClassified(noRef.Err)->Detail, "查单 ref 为空");

  EXPECT_TRUE(RequestsFor(testpeers::fakePointsRedeemIntentsPath).empty());
  EXPECT_TRUE(Fake().Requests().empty());
}

TEST_F(PointsFlowTest, LooksUpATrimmedReferenceAsOneEscapedSegment) {
  pointsRedemptionFetch plain = fetchPointsRedemption(BaseURL(), Session(), "  " + points_.redemptionRef + " ");
  ASSERT_FALSE(plain.Err) << plain.Err.Message();
  EXPECT_EQ(plain.Redemption.State, pointsRedemptionFulfilled);
  EXPECT_EQ(plain.Redemption.RedemptionRef, points_.redemptionRef);

  const std::string escapedPath = std::string(testpeers::fakePointsRedemptionsPath) + "a%2F..%2Fb%20%C3%A9";
  Fake().Script(escapedPath, EnvelopeReply(true, {{"status", "waiting_fulfillment"}}));
  pointsRedemptionFetch escaped = fetchPointsRedemption(BaseURL(), Session(), "a/../b é");
  ASSERT_FALSE(escaped.Err) << escaped.Err.Message();
  EXPECT_EQ(escaped.Redemption.State, pointsRedemptionWaiting);
  EXPECT_EQ(Fake().Requests().back().path, escapedPath);
}

TEST_F(PointsFlowTest, AFailedFetchLeavesTheRecordEmpty) {
  Fake().Script(testpeers::fakePointsStatusPath, testpeers::Reply{.status = 500, .body = "oops"});
  pointsStatusFetch status = fetchPointsStatus(BaseURL(), Session());
  EXPECT_EQ(classifiedCode(status.Err), "internal_error");
  EXPECT_FALSE(status.Status.Balance);
  EXPECT_EQ(buildPointsView(status.Status, {}, status.Err).State, pointsViewUnavailable);

  pointsRedemptionFetch badBase = fetchPointsRedemption("ftp://x.invalid", Session(), "r");
  EXPECT_EQ(classifiedCode(badBase.Err), "api_base_invalid");
  EXPECT_EQ(badBase.Redemption.State, pointsRedemptionFulfilled);
  EXPECT_EQ(badBase.Redemption.Status, "");
}

TEST(PathEscapeRef, EscapesEveryByteOutsideTheUnreservedSet) {
  const struct {
    const char* ref;
    const char* escaped;
  } cases[] = {
      {"AZaz09-._~", "AZaz09-._~"},
      {"a/b", "a%2Fb"},
      {"?#%+ ", "%3F%23%25%2B%20"},
      {"é", "%C3%A9"},
      {"\xff\x01", "%FF%01"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(pathEscapeRef(c.ref), c.escaped) << c.ref;
}

TEST(NewRedeemIdempotencyKey, IsRedeemAnd32LowerHexDigitsAndFreshEachTime) {
  std::set<std::string> keys;
  for (int i = 0; i < 8; ++i) {
    std::string key = newRedeemIdempotencyKey();
    ASSERT_TRUE(key.starts_with("redeem_")) << key;
    std::string digits = key.substr(7);
    EXPECT_EQ(digits.size(), 32u) << key;
    EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 8u);
}

TEST(BuildPointsView, ChoosesTheStateInOrder) {
  base::Error account = failMemberAuth("auth_required").AsError();
  base::Error unreachable = classifiedError{guiFailUnreachable, "server_unreachable", "", "", ""}.AsError();
  base::Error leaseDenied = failLeaseDenied("member_session_required").AsError();
  const std::vector<pointsSku> items{{.SKURef = "s", .Title = "t"}};
  const struct {
    const char* name;
    bool authRequired;
    std::vector<pointsSku> skus;
    base::Error err;
    pointsViewState state;
  } cases[] = {
      {"an account error", false, items, account, pointsViewNeedSignIn},
      {"a session refusal", false, items, leaseDenied, pointsViewNeedSignIn},
      {"any other error wins over items", true, items, unreachable, pointsViewUnavailable},
      {"the control plane asks for sign-in", true, items, {}, pointsViewNeedSignIn},
      {"items", false, items, {}, pointsViewLoaded},
      {"no items", false, {}, {}, pointsViewEmpty},
  };
  for (const auto& c : cases) {
    pointsView view = buildPointsView({.AuthRequired = c.authRequired, .Balance = 5}, c.skus, c.err);
    EXPECT_EQ(view.State, c.state) << c.name;
    EXPECT_EQ(view.Status.Balance, 5) << c.name;
    EXPECT_EQ(view.SKUs.size(), c.skus.size()) << c.name;
    EXPECT_EQ(static_cast<bool>(view.FetchEr), static_cast<bool>(c.err)) << c.name;
  }
}

}  // namespace
}  // namespace tamrel::winclient
