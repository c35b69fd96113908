// The member endpoints of the fake control plane: the membership snapshot,
// the daily free time and its claim, the devices and orders, the public
// catalog, the purchase entry, sign-in, registration, the session check,
// the member profile and logout, with replies built from one description of
// a member.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "testpeers/http/fake_control_plane.h"

namespace tamrel::testpeers {

inline constexpr const char* fakeMembershipSnapshotPath = "/api/tamrel/client/membership/snapshot";
// GET reads the daily free time, POST claims it: one path for both.
inline constexpr const char* fakeDailyFreePath = "/api/tamrel/client/free-claims/daily";
inline constexpr const char* fakeMemberDevicesPath = "/api/tamrel/member/devices";
inline constexpr const char* fakePublicCatalogPath = "/api/tamrel/public/catalog";
inline constexpr const char* fakePurchaseEntryPath = "/api/tamrel/client/purchase-sessions/random";
inline constexpr const char* fakeMemberLoginPath = "/api/tamrel/member/auth/login";
inline constexpr const char* fakeMemberRegisterPath = "/api/tamrel/member/auth/register";
inline constexpr const char* fakeMemberLogoutPath = "/api/tamrel/member/auth/logout";
inline constexpr const char* fakeMemberSessionPath = "/api/tamrel/member/auth/session";
inline constexpr const char* fakeMemberProfilePath = "/api/tamrel/member/profile";

struct FakeMember {
  std::string email = "member@fake.test";
  std::string token = "member_token_fake_1";
  // The server's stable reference of the member and its display name.
  std::string userRef = "usr_fake_1";
  std::string nickname = "Fake Member";
  std::string effectiveTier = "standard";
  std::string subscriptionState = "active";
  std::string expiresAt = "2027-01-31T00:00:00Z";
  std::int64_t dailyQuotaSeconds = 3600;
  std::int64_t todayUsedSeconds = 600;
  std::string nextClaimAvailableAt = "2026-12-31T00:00:00Z";
  std::string purchaseURL = "https://buy.invalid/session/ps_fake_1";
  std::string purchaseSessionRef = "ps_fake_1";
};

// The data of each endpoint's ok reply.
nlohmann::json MembershipSnapshotData(const FakeMember& member);
nlohmann::json DailyFreeData(const FakeMember& member);
// One device and one order.
nlohmann::json MemberDevicesData(const FakeMember& member);
// A visible plan, a hidden one and one priced item.
nlohmann::json PublicCatalogData();
nlohmann::json PurchaseEntryData(const FakeMember& member);
// The devices and orders of MemberDevicesData with the member they belong
// to and a slot reference on every device.
nlohmann::json MemberProfileData(const FakeMember& member);
// The session check's reply body for a member who is signed in: the member
// both at the top level and in "data".
nlohmann::json SessionCheckBody(const FakeMember& member);

// An ok sign-in reply for the authenticated member (with its reference)
// whose session cookie carries the member's token.
Reply SignedInReply(const FakeMember& member);

// Scripts every member endpoint for member with ok replies; the purchase
// entry's bootstrap is left to the lease endpoints.
void ScriptMemberFlow(FakeControlPlane& fake, const FakeMember& member);

}  // namespace tamrel::testpeers
