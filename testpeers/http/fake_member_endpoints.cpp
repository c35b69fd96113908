#include "testpeers/http/fake_member_endpoints.h"

namespace tamrel::testpeers {

using nlohmann::json;

json MembershipSnapshotData(const FakeMember& member) {
  return {{"effective_tier", member.effectiveTier},
          {"membership_tier", member.effectiveTier},
          {"subscription_state", member.subscriptionState},
          {"expires_at", member.expiresAt},
          {"daily_free_seconds", member.dailyQuotaSeconds},
          {"traffic", {{"used_bytes", 1048576}, {"quota_bytes", 10737418240}, {"over_quota", "no"}}}};
}

json DailyFreeData(const FakeMember& member) {
  return {{"daily_quota_seconds", member.dailyQuotaSeconds},
          {"today_used_seconds", member.todayUsedSeconds},
          {"next_claim_available_at", member.nextClaimAvailableAt}};
}

json MemberDevicesData(const FakeMember&) {
  return {{"profile_available", true},
          {"profile",
           {{"devices", json::array({{{"record_kind", "client_device"},
                                      {"platform", "windows"},
                                      {"status", "active"},
                                      {"first_seen_at", "2026-11-01T08:00:00Z"},
                                      {"last_connect_at", "2026-12-30T21:15:00Z"}}})},
            {"subscription", {{"active_device_count", 1}, {"max_devices", 5}}}}},
          {"orders", json::array({{{"order_ref", "ord_fake_1"},
                                   {"payment_status", "paid"},
                                   {"delivery_status", "delivered"},
                                   {"membership_tier", "standard"}}})}};
}

json PublicCatalogData() {
  return {{"plans", json::array({{{"plan_id", "plan_basic"},
                                  {"tier", "basic"},
                                  {"display_name", "Basic"},
                                  {"daily_free_seconds", 1800},
                                  {"subscription_available", true},
                                  {"capabilities", {{"country", true}, {"fixed_ip", false}}}},
                                 {{"plan_id", "plan_staff"},
                                  {"tier", "staff"},
                                  {"display_name", "Staff"},
                                  {"public_visible", false}}})},
          {"skus", json::array({{{"sku_ref", "sku_std_1m"},
                                 {"target_tier", "standard"},
                                 {"title", "Standard, 1 month"},
                                 {"price", 4.99},
                                 {"currency", "USD"},
                                 {"duration_months", 1},
                                 {"price_available", true}}})}};
}

json PurchaseEntryData(const FakeMember& member) {
  return {{"purchase_url", member.purchaseURL}, {"purchase_session_ref", member.purchaseSessionRef}};
}

json MemberProfileData(const FakeMember& member) {
  json data = MemberDevicesData(member);
  int slot = 0;
  for (json& device : data["profile"]["devices"]) device["device_slot_ref"] = "slot_fake_" + std::to_string(++slot);
  data["member"] = {{"user_ref", member.userRef}, {"email", member.email}};
  return data;
}

json SessionCheckBody(const FakeMember& member) {
  const json signedIn = {{"user_ref", member.userRef}, {"nickname", member.nickname}};
  return {{"ok", true},
          {"authenticated", true},
          {"member_present", true},
          {"member", signedIn},
          {"data", {{"authenticated", true}, {"member", signedIn}}}};
}

Reply SignedInReply(const FakeMember& member) {
  Reply reply = EnvelopeReply(
      true, {{"authenticated", true}, {"member", {{"email", member.email}, {"user_ref", member.userRef}}}});
  reply.headers.emplace_back("Set-Cookie", "tamrel_member_session=" + member.token + "; Path=/; HttpOnly; Secure");
  return reply;
}

void ScriptMemberFlow(FakeControlPlane& fake, const FakeMember& member) {
  fake.Script(fakeMembershipSnapshotPath, EnvelopeReply(true, MembershipSnapshotData(member)));
  fake.Script(fakeDailyFreePath, EnvelopeReply(true, DailyFreeData(member)));
  fake.Script(fakeMemberDevicesPath, EnvelopeReply(true, MemberDevicesData(member)));
  fake.Script(fakePublicCatalogPath, EnvelopeReply(true, PublicCatalogData()));
  fake.Script(fakePurchaseEntryPath, EnvelopeReply(true, PurchaseEntryData(member)));
  fake.Script(fakeMemberLoginPath, SignedInReply(member));
  fake.Script(fakeMemberRegisterPath, SignedInReply(member));
  fake.Script(fakeMemberLogoutPath, EnvelopeReply(true, json::object()));
  fake.Script(fakeMemberProfilePath, EnvelopeReply(true, MemberProfileData(member)));
  fake.Script(fakeMemberSessionPath,
              Reply{.body = SessionCheckBody(member).dump(), .headers = {{"Content-Type", "application/json"}}});
}

}  // namespace tamrel::testpeers
