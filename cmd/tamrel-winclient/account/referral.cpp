/*
 * Fetches the member's referral status, turns it into the state of the referral window, and plans
 * which invite link to open after a share. Each operation runs in stages: a request, a parser that
 * accepts a reply without data, and a pure function that builds the view. Failures travel beside
 * the data as classified errors, and the view functions look at the error before the record. Links
 * for display and opening are rebuilt from a code and apiBase, not copied from the reply.
 */
#include "cmd/tamrel-winclient/account/referral.h"

#include <algorithm>
#include <utility>

#include "cmd/tamrel-winclient/account/json_fields.h"
#include "cmd/tamrel-winclient/account/referral_links.h"
#include "cmd/tamrel-winclient/clientcore/classified_error.h"
#include "cmd/tamrel-winclient/clientcore/fail_makers.h"

namespace tamrel::winclient {

namespace {

constexpr std::string_view kAuthRequired = "auth_required";
// The control plane answered without a share entry: nothing was recorded.
constexpr std::string_view kShareNotRecorded = "request_failed";

base::Error shareURLMissingError() {
  return classifiedError{.Kind = guiFailTunPermission,
                         .Code = "config_error",
                         .Detail = "分享 URL 缺失",
                         .En = "Could not open the invite link, please retry.",
                         .Zh = "無法開啟邀請連結，請重試。"}
      .AsError();
}

// The rest of path after "/invite/"; none when path does not begin so.
std::optional<std::string_view> invitePathCode(std::string_view path) {
  if (!path.starts_with(inviteLandingPrefix)) return std::nullopt;
  // "/invite/AB12" gives "AB12", while "/invite/" gives an empty code, not none. The rest is not
  // checked here, so callers must still validate it.
  return path.substr(inviteLandingPrefix.size());
}

// Turns a negative figure from a reply into 0, so -5 becomes 0 and 5 stays 5.
std::int64_t nonNegative(std::int64_t value) { return std::max<std::int64_t>(value, 0); }

// Tells a failure the member can mend by signing in from the others; an error without
// classification is not an account error.
bool isAccountError(const base::Error& err) {
  const classifiedError* classified = FindClassified(err);
  return classified != nullptr && classified->Kind == guiFailAuth;
}

}  // namespace

referralStatusFetch fetchReferralStatus(std::string_view apiBase, const std::optional<MemberSession>& session) {
  if (!session) return {.Data = {.AuthRequired = true}, .Err = failMemberAuth(kAuthRequired).AsError()};
  auto client = newCommerceClient(apiBase, session->Token);
  // Data keeps its defaults on this and the next failure, so AuthRequired stays false and only Err
  // tells what happened.
  if (!client) return {.Err = client.error()};
  auto data = client->getJSON(referralStatusPath);
  if (!data) return {.Err = data.error()};
  return {.Data = parseReferralStatus(*data)};
}

referralStatusData parseReferralStatus(const std::optional<nlohmann::json>& data) {
  if (!data) return {};
  const nlohmann::json& object = *data;
  referralStatusData status{.AuthRequired = flagField(object, "auth_required")};
  if (status.AuthRequired) return status;

  // A masked code is taken before the path's code and then fails the test,
  // so a half-hidden status never shows somebody's link.
  std::string code = textField(object, "referral_code");
  if (code.empty()) code = textField(object, "invite_code_masked");
  std::string path = textField(object, "invite_landing_url");
  if (path.empty()) path = textField(object, "landing_url");
  std::string invitePath;
  // The path is kept only if it is exactly the prefix and a valid code: "/invite/AB12/x" is
  // dropped because "/" is not allowed in a code.
  if (auto pathCode = invitePathCode(path); pathCode && validInviteCode(*pathCode)) {
    invitePath = path;
    if (code.empty()) code = std::string(*pathCode);
  }
  // Nothing but AuthRequired has been set in status so far, so this return hands out no code, path
  // or figure.
  if (!validInviteCode(code)) return status;

  status.Code = std::move(code);
  status.InvitePath = std::move(invitePath);
  std::string qrPath = textField(object, "qr_image_url");
  // Compared as a whole string: for code "AB12" the path "/invite/AB12/qr.svg" is kept, while the
  // same path behind a host name is dropped.
  if (qrPath == std::string(inviteLandingPrefix) + status.Code + std::string(inviteQRSuffix) ||
      (!status.InvitePath.empty() && qrPath == status.InvitePath + std::string(inviteQRSuffix))) {
    status.QRPath = std::move(qrPath);
  }
  status.SuccessfulReferrals = nonNegative(int64Field(object, "successful_referrals"));
  if (const nlohmann::json* stats = objectField(object, "attribution_stats")) {
    status.RewardPoints = nonNegative(int64Field(*stats, "reward_points_cost"));
    status.PendingPoints = nonNegative(int64Field(*stats, "pending_points_cost"));
  }
  return status;
}

referralView buildReferralView(std::string_view apiBase, const referralStatusData& data, const base::Error& fetchErr) {
  referralView view{.Data = data, .FetchEr = fetchErr};
  // Tested first because a failed fetch also leaves Code empty; the next branch would then show a
  // lost connection as a need to sign in.
  if (fetchErr) {
    view.State = isAccountError(fetchErr) ? pointsViewNeedSignIn : pointsViewUnavailable;
  } else if (data.AuthRequired || data.Code.empty()) {
    view.State = pointsViewNeedSignIn;
  } else {
    view.State = pointsViewLoaded;
    view.Link = inviteLandingURL(apiBase, data.Code);
    view.QRLink = inviteQRURL(apiBase, data.Code);
    view.Stats = {.Successful = data.SuccessfulReferrals, .Reward = data.RewardPoints, .Pending = data.PendingPoints};
  }
  return view;
}

referralShareFetch recordReferralShare(std::string_view apiBase, const std::optional<MemberSession>& session) {
  if (!session) return {.Err = failMemberAuth(kAuthRequired).AsError()};
  auto client = newCommerceClient(apiBase, session->Token);
  if (!client) return {.Err = client.error()};
  auto data = client->postJSON(referralShareEntryPath, nlohmann::json::object());
  if (!data) return {.Err = data.error()};
  return {.Share = parseReferralShare(*data)};
}

referralShareResult parseReferralShare(const std::optional<nlohmann::json>& data) {
  if (!data) return {};
  const nlohmann::json& object = *data;
  referralShareResult share{.ShareEntryRef = textField(object, "share_entry_ref"),
                            .SharePath = textField(object, "share_url"),
                            .Code = textField(object, "invite_code_masked")};
  if (share.Code.empty()) {
    // Used only when the reply names no code. It may be invalid, which planReferralShare finds out
    // when it builds the link.
    if (auto pathCode = invitePathCode(share.SharePath)) share.Code = std::string(*pathCode);
  }
  // The entry reference alone decides success; a share without path or code is still a recorded
  // one.
  share.OK = !share.ShareEntryRef.empty();
  return share;
}

referralShareView planReferralShare(std::string_view apiBase, const referralStatusData& status,
                                    const referralShareResult& share, const base::Error& shareErr) {
  // Checked before OK, since a failed request leaves OK false too and its own cause would be lost.
  if (shareErr) return {.Err = shareErr};
  if (!share.OK) return {.Err = failMemberAuth(kShareNotRecorded).AsError()};
  // The status's code is tried only when the share has none. With share code "AB**" and path
  // "/invite/AB12", this gives no link and the path's code then supplies it.
  std::string url = inviteLandingURL(apiBase, !share.Code.empty() ? share.Code : status.Code);
  if (url.empty()) {
    if (auto pathCode = invitePathCode(share.SharePath)) url = inviteLandingURL(apiBase, *pathCode);
  }
  if (url.empty()) return {.Err = shareURLMissingError()};
  return {.Recorded = true, .URL = std::move(url)};
}

}  // namespace tamrel::winclient
