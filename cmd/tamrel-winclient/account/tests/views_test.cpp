#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/account/account_views.h"
#include "cmd/tamrel-winclient/account/json_fields.h"
#include "cmd/tamrel-winclient/account/subscription_text.h"
#include "cmd/tamrel-winclient/clientcore/tests/language_scope.h"

namespace tamrel::winclient {
namespace {

using nlohmann::json;
using Limits = std::numeric_limits<std::int64_t>;

TEST(Int64Field, ReadsNumbersAndNumericTextsAndHoldsThemInRange) {
  const struct {
    const char* name;
    json value;
    std::int64_t want;
  } cases[] = {
      {"integer", 42, 42},
      {"negative integer", -7, -7},
      {"largest unsigned", std::numeric_limits<std::uint64_t>::max(), Limits::max()},
      {"2^63 as unsigned", 9223372036854775808ull, Limits::max()},
      {"fraction truncated toward zero", 3.9, 3},
      {"negative fraction truncated toward zero", -3.9, -3},
      {"2^63 as a double", 9223372036854775808.0, Limits::max()},
      {"-2^63 as a double", -9223372036854775808.0, Limits::min()},
      {"1e300", 1e300, Limits::max()},
      {"-1e300", -1e300, Limits::min()},
      {"infinity", std::numeric_limits<double>::infinity(), Limits::max()},
      {"not a number", std::nan(""), 0},
      {"text", "123", 123},
      {"text after blanks", " \t\n 45", 45},
      {"text with plus", "+6", 6},
      {"text with minus", "-8", -8},
      {"digits then more", "12abc", 12},
      {"text of a fraction", "7.9", 7},
      {"largest text", "9223372036854775807", Limits::max()},
      {"smallest text", "-9223372036854775808", Limits::min()},
      {"text beyond the range", "9223372036854775808", 0},
      {"text below the range", "-9223372036854775809", 0},
      {"text without digits", "abc", 0},
      {"sign alone", "-", 0},
      {"sign then blank", "- 5", 0},
      {"two signs", "+-5", 0},
      {"empty text", "", 0},
      {"boolean", true, 0},
      {"null", nullptr, 0},
      {"list", json::array({1}), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(int64Field(json{{"n", c.value}}, "n"), c.want) << c.name;
  }
  EXPECT_EQ(int64Field(json{{"m", 1}}, "n"), 0) << "missing key";
  EXPECT_EQ(int64Field(json::array({1}), "n"), 0) << "no object";
}

TEST(JSONFields, TakeTextsAndFlagsOnlyOfTheirOwnTypeAndObjectsOfLists) {
  json object = {{"text", "a"}, {"number", 1}, {"yes", true}, {"word", "true"},
                 {"list", json::array({{{"k", 1}}, 2, "x", {{"k", 2}}})}, {"notList", {{"k", 1}}}};
  EXPECT_EQ(textField(object, "text"), "a");
  EXPECT_EQ(textField(object, "number"), "");
  EXPECT_TRUE(flagField(object, "yes"));
  EXPECT_FALSE(flagField(object, "word"));
  EXPECT_TRUE(flagField(object, "word", true)) << "a text is no flag, so the fallback holds";
  auto elements = objectElements(object, "list");
  ASSERT_EQ(elements.size(), 2u);
  EXPECT_EQ((*elements[1])["k"], 2);
  EXPECT_TRUE(objectElements(object, "notList").empty());
  EXPECT_EQ(objectField(object, "text"), nullptr);
}

TEST(SubscriptionStateText, NamesEveryStateInBothLanguages) {
  const struct {
    const char* name;
    quotaData quota;
    std::string en;
    std::string zh;
  } cases[] = {
      {"blank", {.SubscriptionState = "  "}, "", ""},
      {"active and renewal failed",
       {.SubscriptionState = "active", .ExpiresAt = "2027-01-01", .RenewalPaymentFailed = true},
       "Renewal payment failed — please update your payment method", "續費付款失敗，請更新付款方式"},
      {"active with expiry, state trimmed and lower-cased",
       {.SubscriptionState = " ACTIVE\t", .ExpiresAt = " 2027-01-01 "},
       "Expires  2027-01-01 ", "到期日  2027-01-01 "},
      {"active without expiry", {.SubscriptionState = "active", .ExpiresAt = "  "}, "Subscribed", "已訂閱"},
      {"grace with date", {.SubscriptionState = "grace", .GraceUntil = "2027-02-01"},
       "Subscription expired — grace period until 2027-02-01", "訂閱已到期，寬限期至 2027-02-01"},
      {"grace without date", {.SubscriptionState = "Grace"}, "Subscription expired", "訂閱已到期"},
      {"expired", {.SubscriptionState = "expired", .GraceUntil = "2027-02-01"}, "Subscription expired",
       "訂閱已到期"},
      {"payment failed with date", {.SubscriptionState = "payment_failed", .GraceUntil = "2027-02-01"},
       "Renewal payment failed — grace period until 2027-02-01", "續費付款失敗，寬限期至 2027-02-01"},
      {"payment failed without date", {.SubscriptionState = "payment_failed"}, "Renewal payment failed",
       "續費付款失敗"},
      {"other", {.SubscriptionState = "paused"}, "Unknown", "未知"},
  };
  for (const auto& c : cases) {
    {
      testsupport::LanguageScope english("en");
      EXPECT_EQ(subscriptionStateText(c.quota), c.en) << c.name;
    }
    testsupport::LanguageScope chinese("zh-Hant");
    EXPECT_EQ(subscriptionStateText(c.quota), c.zh) << c.name;
  }
}

TEST(ViewRecords, LeaveOutEmptyFieldsButWriteTheOnesReadersExpect) {
  EXPECT_EQ(json(quotaData{}),
            json({{"subscription_exempt", false}, {"daily_quota_seconds", 0}, {"today_used_seconds", 0}}));
  quotaData full{.EffectiveTier = "premium",
                 .RenewalPaymentFailed = true,
                 .Traffic = trafficUsage{.QuotaBytes = 5},
                 .Dedicated = dedicatedAccess{.IP = "198.51.100.7"}};
  json written = full;
  EXPECT_EQ(written["effective_tier"], "premium");
  EXPECT_EQ(written["renewal_payment_failed"], true);
  EXPECT_EQ(written["traffic"], json({{"quota_bytes", 5}}));
  EXPECT_EQ(written["dedicated"], json({{"ip", "198.51.100.7"}}));

  EXPECT_EQ(json(trafficLocal{}),
            json({{"running", false}, {"state", ""}, {"session_id", 0}, {"bytes_in", 0}, {"bytes_out", 0}}));
  json local = trafficLocal{.SessionID = std::numeric_limits<std::uint64_t>::max(), .StartedAt = "t"};
  EXPECT_EQ(local["session_id"].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(local["started_at"], "t");
  EXPECT_FALSE(local.contains("updated_at"));

  EXPECT_EQ(json(planView{}), json({{"subscription_available", false},
                                    {"country", false},
                                    {"fixed_ip", false},
                                    {"public_visible", false}}));
  EXPECT_EQ(json(skuView{}), json({{"price", 0.0}, {"price_available", false}}));
  EXPECT_EQ(json(memberDeviceRow{}), json::object());
  EXPECT_EQ(json(memberOrderRow{.OrderRef = "o"}), json({{"order_ref", "o"}}));
}

TEST(CatalogViews, KeepTheCatalogOrderAndReadOnlyWhatHasTheRightType) {
  json catalog = {
      {"plans", json::array({{{"plan_id", "a"},
                              {"tier", 3},
                              {"daily_free_seconds", "60"},
                              {"subscription_available", "yes"},
                              {"capabilities", {{"country", true}, {"fixed_ip", true}}}},
                             "not a plan",
                             {{"plan_id", "b"}, {"public_visible", false}},
                             {{"plan_id", "c"}, {"public_visible", "false"}, {"capabilities", "all"}}})},
      {"skus", json::array({{{"sku_ref", "s1"}, {"price", "9.99"}, {"duration_months", 12.7}},
                            {{"sku_ref", "s2"}, {"price", 4}, {"price_available", true}}})}};
  auto [plans, skus] = buildCatalogViews(catalog);
  ASSERT_EQ(plans.size(), 3u);
  EXPECT_EQ(plans[0].PlanID, "a");
  EXPECT_EQ(plans[0].Tier, "");
  EXPECT_EQ(plans[0].DailyFreeSeconds, 60);
  EXPECT_FALSE(plans[0].SubscriptionOK);
  EXPECT_TRUE(plans[0].Country && plans[0].FixedIP);
  EXPECT_TRUE(plans[0].PublicVisible) << "a plan without the flag is public";
  EXPECT_FALSE(plans[1].PublicVisible);
  EXPECT_TRUE(plans[2].PublicVisible) << "only the boolean false hides a plan";
  EXPECT_FALSE(plans[2].Country);
  ASSERT_EQ(skus.size(), 2u);
  EXPECT_EQ(skus[0].Price, 0.0) << "a price in a text is no price";
  EXPECT_EQ(skus[0].DurationMonths, 12);
  EXPECT_EQ(skus[1].Price, 4.0);
  EXPECT_TRUE(skus[1].PriceAvailable);

  for (const json& empty : {json::object(), json({{"plans", nullptr}, {"skus", nullptr}}), json(nullptr)}) {
    auto [none, noItems] = buildCatalogViews(empty);
    EXPECT_TRUE(none.empty() && noItems.empty()) << empty.dump();
  }
}

TEST(ValueOrDash, ReplacesOnlyBlankTexts) {
  EXPECT_EQ(valueOrDash(""), "-");
  EXPECT_EQ(valueOrDash(" \t\n"), "-");
  EXPECT_EQ(valueOrDash(" basic "), " basic ");
}

}  // namespace
}  // namespace tamrel::winclient
