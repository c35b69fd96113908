// Reading the points replies' data objects: texts only from JSON strings,
// flags only from JSON booleans, numbers through int64Field, and the rows of
// the ledger and the item list only within their limits.
#include <optional>

#include "cmd/tamrel-winclient/account/json_fields.h"
#include "cmd/tamrel-winclient/account/points.h"

namespace tamrel::winclient {

namespace {

// A ledger delta or item price beyond this is no real points figure; the
// row carrying it is dropped.
constexpr double kPointsAmountLimit = 1e15;

const nlohmann::json* numberField(const nlohmann::json& object, std::string_view key) {
  auto found = object.find(key);
  return found != object.end() && found->is_number() ? &*found : nullptr;
}

// Present only for a JSON number, truncated toward zero and held within the
// signed 64-bit range as int64Field holds it.
std::optional<std::int64_t> optionalNumber(const nlohmann::json& object, std::string_view key) {
  if (numberField(object, key) == nullptr) return std::nullopt;
  return int64Field(object, key);
}

// A JSON number within [low, high], truncated toward zero; none otherwise.
std::optional<std::int64_t> boundedNumber(const nlohmann::json& object, std::string_view key, double low,
                                          double high) {
  const nlohmann::json* value = numberField(object, key);
  if (value == nullptr) return std::nullopt;
  double amount = value->get<double>();
  if (!(amount >= low && amount <= high)) return std::nullopt;
  return int64Field(object, key);
}

std::vector<pointsLedgerEntry> parseLedger(const nlohmann::json& status) {
  std::vector<pointsLedgerEntry> ledger;
  const nlohmann::json* window = objectField(status, "ledger_window");
  if (window == nullptr) return ledger;
  for (const nlohmann::json* entry : objectElements(*window, "entries")) {
    std::optional<std::int64_t> delta = boundedNumber(*entry, "delta", -kPointsAmountLimit, kPointsAmountLimit);
    if (!delta) continue;
    std::string ledgerRef = textField(*entry, "ledger_ref");
    if (ledgerRef.empty()) continue;
    ledger.push_back({.LedgerRef = std::move(ledgerRef),
                      .Kind = textField(*entry, "kind"),
                      .Delta = *delta,
                      .Status = textField(*entry, "status"),
                      .CreatedAt = textField(*entry, "created_at")});
    if (ledger.size() == pointsLedgerMax) break;
  }
  return ledger;
}

pointsRedeemOutcome redeemOutcomeOf(std::string_view status) {
  if (status == "confirmed") return pointsRedeemConfirmed;
  if (status == "insufficient_points") return pointsRedeemInsufficient;
  if (status == "unavailable") return pointsRedeemUnavailable;
  if (status == "denied") return pointsRedeemDenied;
  if (status == "auth_required") return pointsRedeemAuthRequired;
  return pointsRedeemUnknown;
}

pointsRedemptionState redemptionStateOf(std::string_view status) {
  if (status == "fulfilled") return pointsRedemptionFulfilled;
  if (status == "waiting_fulfillment") return pointsRedemptionWaiting;
  if (status == "not_found") return pointsRedemptionNotFound;
  return pointsRedemptionUnknown;
}

}  // namespace

pointsStatusData parsePointsStatus(const std::optional<nlohmann::json>& data) {
  if (!data || !data->is_object()) return {};
  const nlohmann::json& object = *data;
  return {.AuthRequired = flagField(object, "auth_required"),
          .Balance = optionalNumber(object, "balance"),
          .Pending = int64Field(object, "pending"),
          .Expiring = optionalNumber(object, "expiring"),
          .Ledger = parseLedger(object)};
}

std::vector<pointsSku> parsePointsSkus(const std::optional<nlohmann::json>& data) {
  std::vector<pointsSku> skus;
  if (!data || !data->is_object()) return skus;
  for (const nlohmann::json* item : objectElements(*data, "skus")) {
    std::optional<std::int64_t> price = boundedNumber(*item, "points_price", 0, kPointsAmountLimit);
    if (!price) continue;
    std::string skuRef = textField(*item, "sku_ref");
    std::string title = textField(*item, "title");
    if (skuRef.empty() || title.empty()) continue;
    skus.push_back({.SKURef = std::move(skuRef),
                    .Title = std::move(title),
                    .PointsPrice = *price,
                    .SKUType = textField(*item, "sku_type"),
                    .Duration = textField(*item, "duration"),
                    .DurationSeconds = int64Field(*item, "duration_seconds"),
                    .StockStatus = textField(*item, "stock_status"),
                    .FulfillmentMode = textField(*item, "fulfillment_mode")});
    if (skus.size() == pointsSkuListMax) break;
  }
  return skus;
}

pointsRedeemResult parsePointsRedeemResult(const std::optional<nlohmann::json>& data) {
  if (!data || !data->is_object()) return {.Outcome = pointsRedeemUnknown};
  const nlohmann::json& object = *data;
  std::string status = textField(object, "status");
  std::string deniedReason = textField(object, "denied_reason");
  if (deniedReason.empty()) deniedReason = textField(object, "reason");
  return {.Outcome = redeemOutcomeOf(status),
          .Status = std::move(status),
          .RedeemIntentRef = textField(object, "redeem_intent_ref"),
          .RedemptionRef = textField(object, "redemption_ref"),
          .FulfillmentRef = textField(object, "fulfillment_ref"),
          .PointsPrice = int64Field(object, "points_price"),
          .PointsBalanceAfter = optionalNumber(object, "points_balance_after"),
          .FulfillmentStatus = textField(object, "fulfillment_status"),
          .DeniedReason = std::move(deniedReason),
          .GrantedTier = textField(object, "granted_tier"),
          .GrantedSeconds = int64Field(object, "granted_seconds"),
          .Idempotent = flagField(object, "idempotent")};
}

pointsRedemptionStatus parsePointsRedemption(const std::optional<nlohmann::json>& data) {
  if (!data || !data->is_object()) return {.State = pointsRedemptionUnknown};
  const nlohmann::json& object = *data;
  std::string status = textField(object, "status");
  return {.State = redemptionStateOf(status),
          .Status = std::move(status),
          .FulfillmentStatus = textField(object, "fulfillment_status"),
          .PointsCharged = int64Field(object, "points_charged"),
          .Reversible = flagField(object, "reversible"),
          .RedemptionRef = textField(object, "redemption_ref"),
          .SKURef = textField(object, "sku_ref"),
          .QueueStatus = textField(object, "queue_status"),
          .DeliveryAlias = textField(object, "delivery_alias")};
}

}  // namespace tamrel::winclient
