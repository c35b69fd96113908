#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/account/points.h"

namespace tamrel::winclient {
namespace {

using nlohmann::json;
using Limits = std::numeric_limits<std::int64_t>;

json ledgerEntry(int n, json delta = 10) {
  return {{"ledger_ref", "l" + std::to_string(n)}, {"kind", "checkin"}, {"delta", delta}, {"status", "posted"}};
}

json withLedger(json entries) { return {{"ledger_window", {{"entries", std::move(entries)}}}}; }

json item(int n, json price = 100) {
  return {{"sku_ref", "s" + std::to_string(n)}, {"title", "Item"}, {"points_price", price},
          {"stock_status", "available"}};
}

TEST(ParsePointsStatus, KeepsTheFirstTwentyValidLedgerEntries) {
  json entries = json::array({"not an object", {{"ledger_ref", "no delta"}}, ledgerEntry(0, "15"),
                              ledgerEntry(0, 2e15), ledgerEntry(0, -2e15), {{"delta", 5}, {"ledger_ref", ""}},
                              {{"delta", 5}}});
  for (int i = 1; i <= 25; ++i) entries.push_back(ledgerEntry(i, i == 1 ? json(1e15) : json(-7.9)));
  pointsStatusData status = parsePointsStatus(withLedger(entries));
  ASSERT_EQ(status.Ledger.size(), pointsLedgerMax);
  EXPECT_EQ(status.Ledger.front().LedgerRef, "l1");
  EXPECT_EQ(status.Ledger.front().Delta, 1'000'000'000'000'000);
  EXPECT_EQ(status.Ledger[1].Delta, -7);
  EXPECT_EQ(status.Ledger.back().LedgerRef, "l20");
  EXPECT_EQ(status.Ledger.back().Kind, "checkin");
  EXPECT_EQ(status.Ledger.back().Status, "posted");
}

TEST(ParsePointsStatus, OptionalFiguresArePresentOnlyForJSONNumbers) {
  const struct {
    const char* name;
    json value;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {"zero is present", 0, 0},
      {"a fraction is truncated", -12.9, -12},
      {"a numeric text is absent", "120", std::nullopt},
      {"null is absent", nullptr, std::nullopt},
      {"beyond int64 clamps high", 1e300, Limits::max()},
      {"beyond int64 clamps low", -1e300, Limits::min()},
      {"an unsigned beyond int64 clamps", std::numeric_limits<std::uint64_t>::max(), Limits::max()},
  };
  for (const auto& c : cases) {
    pointsStatusData status = parsePointsStatus(json{{"balance", c.value}, {"expiring", c.value}});
    EXPECT_EQ(status.Balance, c.expected) << c.name;
    EXPECT_EQ(status.Expiring, c.expected) << c.name;
    pointsRedeemResult redeem = parsePointsRedeemResult(json{{"points_balance_after", c.value}});
    EXPECT_EQ(redeem.PointsBalanceAfter, c.expected) << c.name;
  }
  pointsStatusData bare = parsePointsStatus(json{{"pending", "30"}, {"auth_required", true}});
  EXPECT_FALSE(bare.Balance);
  EXPECT_FALSE(bare.Expiring);
  EXPECT_EQ(bare.Pending, 30);
  EXPECT_TRUE(bare.AuthRequired);
  EXPECT_TRUE(parsePointsStatus(json{{"ledger_window", "x"}}).Ledger.empty());
  EXPECT_FALSE(parsePointsStatus(std::nullopt).Balance);
}

TEST(ParsePointsSkus, KeepsTheFirstTwentyFourValidItems) {
  json skus = json::array({item(0, -1), item(0, 1e15 + 2), item(0, "100"), 7});
  json untitled = item(0);
  untitled.erase("title");
  skus.push_back(untitled);
  json noRef = item(0);
  noRef["sku_ref"] = 42;
  skus.push_back(noRef);
  for (int i = 1; i <= 30; ++i) skus.push_back(item(i, i == 1 ? 0 : 100));
  std::vector<pointsSku> parsed = parsePointsSkus(json{{"skus", skus}});
  ASSERT_EQ(parsed.size(), pointsSkuListMax);
  EXPECT_EQ(parsed.front().SKURef, "s1");
  EXPECT_EQ(parsed.front().PointsPrice, 0);
  EXPECT_EQ(parsed.back().SKURef, "s24");
  EXPECT_TRUE(parsePointsSkus(json{{"skus", "none"}}).empty());
  EXPECT_TRUE(parsePointsSkus(std::nullopt).empty());
}

TEST(PointsSku, IsSoldOutUnlessExactlyAvailable) {
  const struct {
    json stock;
    bool soldOut;
  } cases[] = {{"available", false}, {"limited", true}, {"Available", true}, {nullptr, true}, {true, true}};
  for (const auto& c : cases) {
    json raw = item(1);
    raw["stock_status"] = c.stock;
    std::vector<pointsSku> parsed = parsePointsSkus(json{{"skus", {raw}}});
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed[0].SoldOut(), c.soldOut) << c.stock;
  }
}

TEST(ParsePointsRedeemResult, MapsTheStatusWordAndTheReason) {
  const struct {
    json data;
    pointsRedeemOutcome outcome;
    const char* reason;
  } cases[] = {
      {{{"status", "confirmed"}}, pointsRedeemConfirmed, ""},
      {{{"status", "insufficient_points"}}, pointsRedeemInsufficient, ""},
      {{{"status", "unavailable"}}, pointsRedeemUnavailable, ""},
      {{{"status", "denied"}, {"denied_reason", "sold_out"}, {"reason", "other"}}, pointsRedeemDenied, "sold_out"},
      {{{"status", "denied"}, {"denied_reason", ""}, {"reason", "quantity_invalid"}}, pointsRedeemDenied,
       "quantity_invalid"},
      {{{"status", "auth_required"}}, pointsRedeemAuthRequired, ""},
      {{{"status", "Confirmed"}}, pointsRedeemUnknown, ""},
      {{{"status", true}}, pointsRedeemUnknown, ""},
  };
  for (const auto& c : cases) {
    pointsRedeemResult result = parsePointsRedeemResult(c.data);
    EXPECT_EQ(result.Outcome, c.outcome) << c.data;
    EXPECT_EQ(result.DeniedReason, c.reason) << c.data;
  }
  EXPECT_EQ(parsePointsRedeemResult(std::nullopt).Outcome, pointsRedeemUnknown);

  pointsRedeemResult full = parsePointsRedeemResult(json{{"status", "confirmed"},
                                                         {"redeem_intent_ref", "ri"},
                                                         {"fulfillment_ref", "f"},
                                                         {"points_price", "300"},
                                                         {"granted_tier", "standard"},
                                                         {"granted_seconds", 86400.7},
                                                         {"idempotent", true}});
  EXPECT_EQ(full.Outcome, pointsRedeemConfirmed);
  EXPECT_EQ(full.RedemptionRef, "");
  EXPECT_EQ(full.RedeemIntentRef, "ri");
  EXPECT_EQ(full.FulfillmentRef, "f");
  EXPECT_EQ(full.PointsPrice, 300);
  EXPECT_EQ(full.GrantedTier, "standard");
  EXPECT_EQ(full.GrantedSeconds, 86400);
  EXPECT_TRUE(full.Idempotent);
  EXPECT_FALSE(full.PointsBalanceAfter);
}

TEST(ParsePointsRedemption, MapsTheStatusWord) {
  const struct {
    const char* status;
    pointsRedemptionState state;
  } cases[] = {{"fulfilled", pointsRedemptionFulfilled},
               {"waiting_fulfillment", pointsRedemptionWaiting},
               {"not_found", pointsRedemptionNotFound},
               {"pending", pointsRedemptionUnknown}};
  for (const auto& c : cases) {
    EXPECT_EQ(parsePointsRedemption(json{{"status", c.status}}).State, c.state) << c.status;
  }
  EXPECT_EQ(parsePointsRedemption(std::nullopt).State, pointsRedemptionUnknown);

  pointsRedemptionStatus full = parsePointsRedemption(json{{"status", "fulfilled"},
                                                           {"points_charged", "250"},
                                                           {"reversible", "yes"},
                                                           {"redemption_ref", "r1"},
                                                           {"sku_ref", "s1"},
                                                           {"queue_status", "done"},
                                                           {"delivery_alias", "d"}});
  EXPECT_EQ(full.PointsCharged, 250);
  EXPECT_FALSE(full.Reversible);
  EXPECT_EQ(full.RedemptionRef, "r1");
  EXPECT_EQ(full.SKURef, "s1");
  EXPECT_EQ(full.QueueStatus, "done");
  EXPECT_EQ(full.DeliveryAlias, "d");
}

}  // namespace
}  // namespace tamrel::winclient
