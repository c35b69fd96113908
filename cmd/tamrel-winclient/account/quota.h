// The member's quota as the traffic view and the GUI's account panel show
// it: the membership snapshot and the daily free time, read fresh on every
// call, and the daily free-time claim.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "cmd/tamrel-winclient/account/account_views.h"
#include "cmd/tamrel-winclient/control/member_session.h"

namespace tamrel::winclient {

inline constexpr std::string_view membershipSnapshotPath = "/api/tamrel/client/membership/snapshot";
// GET reads the daily free time; POST claims it.
inline constexpr std::string_view dailyFreeClaimPath = "/api/tamrel/client/free-claims/daily";

struct quotaReplies {
  nlohmann::json Membership = nlohmann::json::object();
  nlohmann::json FreeClaims = nlohmann::json::object();
};

// The two replies' data objects as sent (an empty object for an ok reply
// without one); the first failure, classified, otherwise.
base::Result<quotaReplies> fetchQuotaRaw(std::string_view apiBase, const MemberSession& session);

quotaData buildQuotaData(const nlohmann::json& membership, const nlohmann::json& freeClaims);

// The quota built from fetchQuotaRaw's replies, or its failure.
base::Result<quotaData> fetchQuotaSnapshot(std::string_view apiBase, const MemberSession& session);

// Claims today's free time and gives the quota read afresh afterwards; a
// claim the control plane refuses with a data object is no failure and
// shows as the unchanged quota.
base::Result<quotaData> claimDailyFree(std::string_view apiBase, const MemberSession& session);

}  // namespace tamrel::winclient
