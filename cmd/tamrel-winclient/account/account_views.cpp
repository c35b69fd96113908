#include "cmd/tamrel-winclient/account/account_views.h"

#include "base/text.h"

namespace tamrel::winclient {

namespace {

void putText(nlohmann::json& out, const char* key, const std::string& value) {
  if (!value.empty()) out[key] = value;
}

void putNumber(nlohmann::json& out, const char* key, std::int64_t value) {
  if (value != 0) out[key] = value;
}

}  // namespace

void to_json(nlohmann::json& out, const trafficUsage& usage) {
  out = nlohmann::json::object();
  putNumber(out, "used_bytes", usage.UsedBytes);
  putNumber(out, "quota_bytes", usage.QuotaBytes);
  putText(out, "period_reset_at", usage.PeriodResetAt);
  putText(out, "over_quota", usage.OverQuota);
}

void to_json(nlohmann::json& out, const dedicatedAccess& access) {
  out = nlohmann::json::object();
  putText(out, "ip_type", access.IPType);
  putNumber(out, "bandwidth_mbps", access.BandwidthMbps);
  putText(out, "ip", access.IP);
}

void to_json(nlohmann::json& out, const quotaData& quota) {
  out = nlohmann::json::object();
  putText(out, "effective_tier", quota.EffectiveTier);
  putText(out, "membership_tier", quota.MembershipTier);
  putText(out, "subscription_state", quota.SubscriptionState);
  out["subscription_exempt"] = quota.SubscriptionExempt;
  out["daily_quota_seconds"] = quota.DailyQuotaSeconds;
  out["today_used_seconds"] = quota.TodayUsedSeconds;
  putText(out, "expires_at", quota.ExpiresAt);
  putText(out, "grace_until", quota.GraceUntil);
  if (quota.RenewalPaymentFailed) out["renewal_payment_failed"] = true;
  putText(out, "next_claim_available_at", quota.NextClaimAvailableAt);
  if (quota.Traffic) out["traffic"] = *quota.Traffic;
  if (quota.Dedicated) out["dedicated"] = *quota.Dedicated;
}

void to_json(nlohmann::json& out, const trafficLocal& local) {
  out = {{"running", local.Running},
         {"state", local.State},
         {"session_id", local.SessionID},
         {"bytes_in", local.BytesIn},
         {"bytes_out", local.BytesOut}};
  putText(out, "started_at", local.StartedAt);
  putText(out, "updated_at", local.UpdatedAt);
}

void to_json(nlohmann::json& out, const planView& plan) {
  out = nlohmann::json::object();
  putText(out, "plan_id", plan.PlanID);
  putText(out, "tier", plan.Tier);
  putText(out, "display_name", plan.DisplayName);
  putNumber(out, "daily_free_seconds", plan.DailyFreeSeconds);
  out["subscription_available"] = plan.SubscriptionOK;
  out["country"] = plan.Country;
  out["fixed_ip"] = plan.FixedIP;
  out["public_visible"] = plan.PublicVisible;
}

void to_json(nlohmann::json& out, const skuView& sku) {
  out = nlohmann::json::object();
  putText(out, "sku_ref", sku.SKURef);
  putText(out, "target_tier", sku.TargetTier);
  putText(out, "title", sku.Title);
  out["price"] = sku.Price;
  putText(out, "currency", sku.Currency);
  putNumber(out, "duration_months", sku.DurationMonths);
  out["price_available"] = sku.PriceAvailable;
}

void to_json(nlohmann::json& out, const memberDeviceRow& device) {
  out = nlohmann::json::object();
  putText(out, "record_kind", device.RecordKind);
  putText(out, "platform", device.Platform);
  putText(out, "status", device.Status);
  putText(out, "first_seen_at", device.FirstSeenAt);
  putText(out, "last_connect_at", device.LastConnectAt);
}

void to_json(nlohmann::json& out, const memberOrderRow& order) {
  out = nlohmann::json::object();
  putText(out, "order_ref", order.OrderRef);
  putText(out, "payment_status", order.PaymentStatus);
  putText(out, "delivery_status", order.DeliveryStatus);
  putText(out, "membership_tier", order.MembershipTier);
}

std::string valueOrDash(std::string_view text) {
  if (base::TrimSpace(text).empty()) return "-";
  return std::string(text);
}

}  // namespace tamrel::winclient
