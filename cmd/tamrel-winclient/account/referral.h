// The member's referral programme as the single-window GUI shows it: the
// invite code with its statistics, the view of the referral window, and
// recording a share before the invite link is opened. Blocking calls without
// state, over the commerce client of the points operations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "cmd/tamrel-winclient/account/commerce_client.h"
#include "cmd/tamrel-winclient/control/member_session.h"

namespace tamrel::winclient {

inline constexpr std::string_view referralStatusPath = "/api/tamrel/client/referral/status";
inline constexpr std::string_view referralShareEntryPath = "/api/tamrel/client/referral/share-entry";

struct referralStatusData {
  bool AuthRequired = false;
  std::string Code{};
  // "/invite/" + Code, as the control plane gave it.
  std::string InvitePath{};
  // Only a QR path that belongs to Code.
  std::string QRPath{};
  // Never negative.
  std::int64_t SuccessfulReferrals = 0;
  std::int64_t RewardPoints = 0;
  std::int64_t PendingPoints = 0;
};

struct referralStatsView {
  std::int64_t Successful = 0;
  std::int64_t Reward = 0;
  std::int64_t Pending = 0;
};

struct referralView {
  pointsViewState State = pointsViewLoading;
  referralStatusData Data{};
  // Stats and both links are filled only in pointsViewLoaded.
  referralStatsView Stats{};
  std::string Link{};
  std::string QRLink{};
  // The classified failure of the fetch; empty when it succeeded.
  base::Error FetchEr{};
};

struct referralShareResult {
  // The control plane recorded a share entry.
  bool OK = false;
  std::string ShareEntryRef{};
  std::string SharePath{};
  std::string Code{};
};

struct referralShareView {
  // URL is to be opened; otherwise Err says why not.
  bool Recorded = false;
  std::string URL{};
  base::Error Err{};
};

// A record together with the classified failure that came with it (empty
// on success); after a failure the record holds only what the failure
// defines.
struct referralStatusFetch {
  referralStatusData Data{};
  base::Error Err{};
};
struct referralShareFetch {
  referralShareResult Share{};
  base::Error Err{};
};

// The member's status at apiBase; without a session, AuthRequired with the
// "auth_required" sign-in failure and nothing sent.
referralStatusFetch fetchReferralStatus(std::string_view apiBase, const std::optional<MemberSession>& session);

// The status data object of a reply; a code that is missing, masked or
// otherwise invalid leaves the record without code, paths or figures.
referralStatusData parseReferralStatus(const std::optional<nlohmann::json>& data);

referralView buildReferralView(std::string_view apiBase, const referralStatusData& data, const base::Error& fetchErr);

// Records a share of the member's invite at apiBase; without a session the
// "auth_required" sign-in failure and nothing sent.
referralShareFetch recordReferralShare(std::string_view apiBase, const std::optional<MemberSession>& session);

referralShareResult parseReferralShare(const std::optional<nlohmann::json>& data);

// The invite link to open after a share: the share's code, else the shown
// status's code, else the code of the share's path. A share the control
// plane did not record, or one without any valid code, opens nothing.
referralShareView planReferralShare(std::string_view apiBase, const referralStatusData& status,
                                    const referralShareResult& share, const base::Error& shareErr);

}  // namespace tamrel::winclient
