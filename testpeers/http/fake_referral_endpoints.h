// The referral endpoints of the fake control plane: the member's referral
// status with its invite code, paths and statistics, and the recording of a
// share entry, with replies built from one description of a referrer.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "testpeers/http/fake_control_plane.h"

namespace tamrel::testpeers {

inline constexpr const char* fakeReferralStatusPath = "/api/tamrel/client/referral/status";
inline constexpr const char* fakeReferralShareEntryPath = "/api/tamrel/client/referral/share-entry";

struct FakeReferrer {
  std::string code = "TAMREL-fake_1";
  std::int64_t successfulReferrals = 3;
  std::int64_t rewardPoints = 300;
  std::int64_t pendingPoints = 100;
  std::string shareEntryRef = "share_fake_1";
};

// The status data: the code, its landing and QR paths and the statistics.
nlohmann::json ReferralStatusData(const FakeReferrer& referrer);
// A recorded share: the entry reference and the landing path of the code.
nlohmann::json ReferralShareData(const FakeReferrer& referrer);

// Scripts both referral endpoints for referrer with ok replies.
void ScriptReferralFlow(FakeControlPlane& fake, const FakeReferrer& referrer);

}  // namespace tamrel::testpeers
