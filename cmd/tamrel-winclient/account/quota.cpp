/*
 * Reads a member's quota from two control-plane replies, membership and daily free claims, and
 * merges them into one record. Fetching and building are separate steps: fetchQuotaRaw does the
 * requests, and buildQuotaData works on the JSON alone. Claiming free time posts first and then
 * takes the same reading path, so a claim and a plain refresh give the same kind of result.
 */
#include "cmd/tamrel-winclient/account/quota.h"

#include "cmd/tamrel-winclient/account/json_fields.h"
#include "cmd/tamrel-winclient/control/lease_client.h"
#include "cmd/tamrel-winclient/control/member_sign_in.h"

namespace tamrel::winclient {

namespace {

bool isSubscriptionTier(const std::string& tier) {
  return tier == "basic" || tier == "standard" || tier == "premium";
}

std::optional<trafficUsage> trafficOf(const nlohmann::json& membership) {
  const nlohmann::json* traffic = objectField(membership, "traffic");
  if (traffic == nullptr) return std::nullopt;
  trafficUsage usage{.UsedBytes = int64Field(*traffic, "used_bytes"),
                     .QuotaBytes = int64Field(*traffic, "quota_bytes"),
                     .PeriodResetAt = textField(*traffic, "period_reset_at"),
                     .OverQuota = textField(*traffic, "over_quota")};
  // An object whose fields all read as zero or empty counts as no traffic data. With 0 bytes used
  // and a quota of 500 the record is kept, because one field carries a value.
  if (usage.UsedBytes == 0 && usage.QuotaBytes == 0 && usage.PeriodResetAt.empty() && usage.OverQuota.empty()) {
    return std::nullopt;
  }
  return usage;
}

std::optional<dedicatedAccess> dedicatedOf(const nlohmann::json& membership) {
  const nlohmann::json* dedicated = objectField(membership, "dedicated");
  if (dedicated == nullptr) return std::nullopt;
  dedicatedAccess access{.IPType = textField(*dedicated, "ip_type"),
                         .BandwidthMbps = int64Field(*dedicated, "bandwidth_mbps"),
                         .IP = textField(*dedicated, "ip")};
  // The same rule as for traffic: a single filled field is enough to keep the record.
  if (access.IPType.empty() && access.BandwidthMbps == 0 && access.IP.empty()) return std::nullopt;
  return access;
}

base::Result<nlohmann::json> getDataObject(const LeaseClient& client, std::string_view path) {
  auto data = client.getJSON(path);
  if (!data) return base::Fail(data.error());
  // Turns a successful reply without data into an empty object, so the field readers get an object
  // to look in.
  return data->value_or(nlohmann::json::object());
}

}  // namespace

base::Result<quotaReplies> fetchQuotaRaw(std::string_view apiBase, const MemberSession& session) {
  auto client = NewLeaseClient(apiBase, session.Token, winclientAppVersion);
  if (!client) return base::Fail(client.error());
  auto membership = getDataObject(*client, membershipSnapshotPath);
  if (!membership) return base::Fail(membership.error());
  // Sent only after the membership arrived; a failure of either request gives up both, so no
  // half-filled quota is built.
  auto freeClaims = getDataObject(*client, dailyFreeClaimPath);
  if (!freeClaims) return base::Fail(freeClaims.error());
  return quotaReplies{.Membership = std::move(*membership), .FreeClaims = std::move(*freeClaims)};
}

// Tier, subscription, traffic and dedicated access come from the membership, the daily free time
// from the free claims. If the claims' daily quota reads 0 and the membership says 3600, the
// result is 3600.
quotaData buildQuotaData(const nlohmann::json& membership, const nlohmann::json& freeClaims) {
  quotaData quota{.EffectiveTier = textField(membership, "effective_tier"),
                  .MembershipTier = textField(membership, "membership_tier"),
                  .SubscriptionState = textField(membership, "subscription_state"),
                  .DailyQuotaSeconds = int64Field(freeClaims, "daily_quota_seconds"),
                  .TodayUsedSeconds = int64Field(freeClaims, "today_used_seconds"),
                  .ExpiresAt = textField(membership, "expires_at"),
                  .GraceUntil = textField(membership, "grace_until"),
                  .RenewalPaymentFailed = flagField(membership, "renewal_payment_failed"),
                  .NextClaimAvailableAt = textField(freeClaims, "next_claim_available_at"),
                  .Traffic = trafficOf(membership),
                  .Dedicated = dedicatedOf(membership)};
  // An older free-claims reply leaves the daily quota to the membership.
  if (quota.DailyQuotaSeconds == 0) quota.DailyQuotaSeconds = int64Field(membership, "daily_free_seconds");
  // Needs EffectiveTier filled in above, since the tier test on it is handed to flagField along
  // with the reply's field.
  quota.SubscriptionExempt = flagField(freeClaims, "subscription_exempt", isSubscriptionTier(quota.EffectiveTier));
  return quota;
}

base::Result<quotaData> fetchQuotaSnapshot(std::string_view apiBase, const MemberSession& session) {
  auto replies = fetchQuotaRaw(apiBase, session);
  if (!replies) return base::Fail(replies.error());
  return buildQuotaData(replies->Membership, replies->FreeClaims);
}

base::Result<quotaData> claimDailyFree(std::string_view apiBase, const MemberSession& session) {
  auto client = NewLeaseClient(apiBase, session.Token, winclientAppVersion);
  if (!client) return base::Fail(client.error());
  // The claim's own reply is not read: the fresh snapshot shows what it did.
  auto claimed = client->postJSON(dailyFreeClaimPath, nlohmann::json::object(), /*errorDataAllowed=*/true);
  if (!claimed) return base::Fail(claimed.error());
  // A failure of this later read is returned as well, so an error from claimDailyFree does not
  // prove that the claim was not made.
  return fetchQuotaSnapshot(apiBase, session);
}

}  // namespace tamrel::winclient
