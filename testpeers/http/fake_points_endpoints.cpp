#include "testpeers/http/fake_points_endpoints.h"

namespace tamrel::testpeers {

using nlohmann::json;

json PointsStatusData(const FakePointsMember& member) {
  json entries = json::array();
  for (int i = 1; i <= member.ledgerEntries; ++i) {
    entries.push_back({{"ledger_ref", "ledger_" + std::to_string(i)},
                       {"kind", i % 2 == 1 ? "checkin" : "redeem"},
                       {"delta", i % 2 == 1 ? 10 * i : -10 * i},
                       {"status", "posted"},
                       {"created_at", "2026-12-" + std::to_string(10 + i % 20) + "T08:00:00Z"}});
  }
  return {{"balance", member.balance},
          {"pending", member.pending},
          {"expiring", member.expiring},
          {"ledger_window", {{"entries", entries}}}};
}

json PointsSkusData(const FakePointsMember& member) {
  json skus = json::array();
  for (int i = 1; i <= member.skus; ++i) {
    skus.push_back({{"sku_ref", "sku_" + std::to_string(i)},
                    {"title", "Standard " + std::to_string(i) + " day"},
                    {"points_price", member.skuPrice},
                    {"sku_type", "membership_time"},
                    {"duration", std::to_string(i) + "d"},
                    {"duration_seconds", 86400 * i},
                    {"stock_status", "available"},
                    {"fulfillment_mode", "instant"}});
  }
  return {{"skus", skus}};
}

json PointsRedeemConfirmedData(const FakePointsMember& member) {
  return {{"status", "confirmed"},
          {"redeem_intent_ref", "ri_fake_1"},
          {"redemption_ref", member.redemptionRef},
          {"points_price", member.skuPrice},
          {"points_balance_after", member.balance - member.skuPrice},
          {"fulfillment_status", "fulfilled"},
          {"granted_tier", "standard"},
          {"granted_seconds", 86400},
          {"idempotent", false}};
}

json PointsRedemptionData(const FakePointsMember& member) {
  return {{"status", "fulfilled"},
          {"fulfillment_status", "fulfilled"},
          {"points_charged", member.skuPrice},
          {"reversible", false},
          {"redemption_ref", member.redemptionRef},
          {"sku_ref", "sku_1"},
          {"queue_status", "done"},
          {"delivery_alias", "standard-1d"}};
}

void ScriptPointsFlow(FakeControlPlane& fake, const FakePointsMember& member) {
  fake.Script(fakePointsStatusPath, EnvelopeReply(true, PointsStatusData(member)));
  fake.Script(fakePointsSkusPath, EnvelopeReply(true, PointsSkusData(member)));
  fake.Script(fakePointsRedeemIntentsPath, EnvelopeReply(true, PointsRedeemConfirmedData(member)));
  fake.Script(fakePointsRedemptionsPath + member.redemptionRef, EnvelopeReply(true, PointsRedemptionData(member)));
}

}  // namespace tamrel::testpeers
