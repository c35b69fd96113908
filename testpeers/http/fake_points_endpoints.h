// The points endpoints of the fake control plane: the member's balance with
// its ledger window, the points-mall items, redeem intents and the look-up
// of one redemption, with replies built from one description of a member's
// points.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "testpeers/http/fake_control_plane.h"

namespace tamrel::testpeers {

inline constexpr const char* fakePointsStatusPath = "/api/tamrel/client/points/status";
inline constexpr const char* fakePointsSkusPath = "/api/tamrel/client/points-mall/skus";
inline constexpr const char* fakePointsRedeemIntentsPath = "/api/tamrel/client/points-mall/redeem-intents";
// Followed by the redemption reference as one escaped path segment.
inline constexpr const char* fakePointsRedemptionsPath = "/api/tamrel/client/points-mall/redemptions/";

struct FakePointsMember {
  std::int64_t balance = 1200;
  std::int64_t pending = 50;
  std::int64_t expiring = 100;
  // Valid ledger entries "ledger_1" … and valid items "sku_1" …, all of
  // them available.
  int ledgerEntries = 3;
  int skus = 2;
  std::int64_t skuPrice = 500;
  std::string redemptionRef = "rdm_fake_1";
};

// The status data: the figures and a ledger window of alternating credits
// and debits.
nlohmann::json PointsStatusData(const FakePointsMember& member);
nlohmann::json PointsSkusData(const FakePointsMember& member);
// A confirmed redeem of "sku_1" leaving the balance reduced by its price.
nlohmann::json PointsRedeemConfirmedData(const FakePointsMember& member);
// The member's redemption, fulfilled.
nlohmann::json PointsRedemptionData(const FakePointsMember& member);

// Scripts every points endpoint for member with ok replies; the redemption
// answers under the member's reference.
void ScriptPointsFlow(FakeControlPlane& fake, const FakePointsMember& member);

}  // namespace tamrel::testpeers
