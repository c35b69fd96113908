#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cmd/tamrel-winclient/account/referral.h"
#include "cmd/tamrel-winclient/account/referral_links.h"
#include "cmd/tamrel-winclient/clientcore/classified_error.h"
#include "cmd/tamrel-winclient/clientcore/fail_makers.h"
#include "cmd/tamrel-winclient/control/tests/member_fixture.h"

namespace tamrel::winclient {
namespace {

using nlohmann::json;
using testsupport::classifiedCode;
using testsupport::classifiedDetail;

constexpr std::string_view kBase = "https://cp.test";


base::Error unreachableError() {
  return classifiedError{guiFailUnreachable, "server_unreachable", "https://cp.test", "", ""}.AsError();
}

TEST(InviteCodeTest, AcceptsOnlyShortCodesOfTheUnreservedBytesNotEndingWithADot) {
  struct Case {
    std::string code;
    bool valid;
  };
  const std::vector<Case> cases = {
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {"", false},
      {"a.b", true},
      {"ab.", false},
      {".", false},
      {"AZaz09-._~", true},
      {"a/b", false},
      {"a b", false},
      {" ab", false},
      {"AB**", false},
      {"caf\xc3\xa9", false},
      {std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(json(c.code).dump());
    EXPECT_EQ(validInviteCode(c.code), c.valid);
  }
}

TEST(InviteLinksTest, AreBuiltOnTheTrimmedBaseOnlyForAValidCode) {
  struct Case {
    std::string base;
    std::string code;
    std::string landing;
  };
  const std::vector<Case> cases = {
      {"https://cp.test", "ABC", "https://cp.test/invite/ABC"},
      {"https://cp.test/", "ABC", "https://cp.test/invite/ABC"},
      {"  https://cp.test/\t", "a.b", "https://cp.test/invite/a.b"},
      {"https://cp.test/api", "ABC", "https://cp.test/api/invite/ABC"},
      {"", "ABC", ""},
      {"  \t", "ABC", ""},
      {"/", "ABC", ""},
      {"https://cp.test", "AB**", ""},
      {"https://cp.test", "ab.", ""},
      {"https://cp.test", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(json({c.base, c.code}).dump());
    EXPECT_EQ(inviteLandingURL(c.base, c.code), c.landing);
    EXPECT_EQ(inviteQRURL(c.base, c.code), c.landing.empty() ? "" : c.landing + "/qr.svg");
  }
}

TEST(ParseReferralStatusTest, TakesTheCodeAndItsPathsOnlyWhenTheCodeIsValid) {
  struct Case {
    const char* name;
    json data;
    std::string code;
    std::string invitePath;
    std::string qrPath;
  };
  const std::vector<Case> cases = {
      {"code with its own paths",
       {{"referral_code", "ABC"}, {"invite_landing_url", "/invite/ABC"}, {"qr_image_url", "/invite/ABC/qr.svg"}},
       "ABC",
       "/invite/ABC",
       "/invite/ABC/qr.svg"},
      {"a masked code is taken before the path's and fails",
       {{"invite_code_masked", "AB**"}, {"invite_landing_url", "/invite/ABCD"}},
       "",
       "",
       ""},
      {"the code comes from landing_url when none is given",
       {{"landing_url", "/invite/FromPath"}, {"qr_image_url", "/invite/FromPath/qr.svg"}},
       "FromPath",
       "/invite/FromPath",
       "/invite/FromPath/qr.svg"},
      {"invite_landing_url wins over landing_url",
       {{"invite_landing_url", "/invite/First"}, {"landing_url", "/invite/Second"}},
       "First",
       "/invite/First",
       ""},
      {"a valid masked code is used, its QR path without a landing path",
       {{"invite_code_masked", "AB-CD"}, {"qr_image_url", "/invite/AB-CD/qr.svg"}},
       "AB-CD",
       "",
       "/invite/AB-CD/qr.svg"},
      {"a QR path of the landing path's other code is kept",
       {{"referral_code", "ABC"}, {"invite_landing_url", "/invite/XYZ"}, {"qr_image_url", "/invite/XYZ/qr.svg"}},
       "ABC",
       "/invite/XYZ",
       "/invite/XYZ/qr.svg"},
      {"a QR path of another code is dropped",
       {{"referral_code", "ABC"}, {"qr_image_url", "/invite/XYZ/qr.svg"}},
       "ABC",
       "",
       ""},
      {"a bare QR suffix belongs to no code",
       {{"referral_code", "ABC"}, {"qr_image_url", "/qr.svg"}},
       "ABC",
       "",
       ""},
      {"a path holding a further segment is no invite path",
       {{"referral_code", "ABC"}, {"invite_landing_url", "/invite/ABC/x"}},
       "ABC",
       "",
       ""},
      {"a path elsewhere is no invite path",
       {{"referral_code", "ABC"}, {"invite_landing_url", "/join/ABC"}},
       "ABC",
       "",
       ""},
      {"an invalid code drops a valid path", {{"referral_code", "ab."}, {"landing_url", "/invite/ABC"}}, "", "", ""},
      {"a code that is no text counts as none",
       {{"referral_code", 42}, {"landing_url", "/invite/ABC"}},
       "ABC",
       "/invite/ABC",
       ""},
      {"nothing at all", json::object(), "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    referralStatusData status = parseReferralStatus(c.data);
    EXPECT_FALSE(status.AuthRequired);
    EXPECT_EQ(status.Code, c.code);
    EXPECT_EQ(status.InvitePath, c.invitePath);
    EXPECT_EQ(status.QRPath, c.qrPath);
  }
}

TEST(ParseReferralStatusTest, ReadsTheFiguresAsNonNegativeNumbers) {
  struct Case {
    json successful;
    json stats;
    std::int64_t wantSuccessful;
    std::int64_t wantReward;
    std::int64_t wantPending;
  };
  const std::vector<Case> cases = {
      {7, {{"reward_points_cost", 300}, {"pending_points_cost", 100}}, 7, 300, 100},
      {-3, {{"reward_points_cost", -1}, {"pending_points_cost", -5}}, 0, 0, 0},
      {"12", {{"reward_points_cost", "40"}, {"pending_points_cost", 2.9}}, 12, 40, 2},
      {true, "not an object", 0, 0, 0},
      {nullptr, json::array({1, 2}), 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(json({c.successful, c.stats}).dump());
    referralStatusData status =
        parseReferralStatus(json{{"referral_code", "ABC"}, {"successful_referrals", c.successful},
                                 {"attribution_stats", c.stats}});
    EXPECT_EQ(status.SuccessfulReferrals, c.wantSuccessful);
    EXPECT_EQ(status.RewardPoints, c.wantReward);
    EXPECT_EQ(status.PendingPoints, c.wantPending);
  }
}

TEST(ParseReferralStatusTest, AnAuthRequiredReplyKeepsOnlyThatFlag) {
  json data = {{"auth_required", true},
               {"referral_code", "ABC"},
               {"invite_landing_url", "/invite/ABC"},
               {"successful_referrals", 4}};
  referralStatusData status = parseReferralStatus(data);
  EXPECT_TRUE(status.AuthRequired);
  EXPECT_EQ(status.Code, "");
  EXPECT_EQ(status.InvitePath, "");
  EXPECT_EQ(status.SuccessfulReferrals, 0);

  // Only a JSON boolean sets the flag.
  data["auth_required"] = "true";
  status = parseReferralStatus(data);
  EXPECT_FALSE(status.AuthRequired);
  EXPECT_EQ(status.Code, "ABC");

  EXPECT_FALSE(parseReferralStatus(std::nullopt).AuthRequired);
  EXPECT_EQ(parseReferralStatus(std::nullopt).Code, "");
}

TEST(BuildReferralViewTest, ChoosesTheStateAndFillsLinksAndStatsOnlyWhenLoaded) {
  const referralStatusData loaded{.Code = "ABC", .SuccessfulReferrals = 2, .RewardPoints = 20, .PendingPoints = 5};
  const base::Error unreachable = unreachableError();
  struct Case {
    const char* name;
    referralStatusData data;
    base::Error err;
    pointsViewState state;
  };
  const std::vector<Case> cases = {
      {"loaded", loaded, {}, pointsViewLoaded},
      {"an account error", loaded, failMemberAuth("auth_required").AsError(), pointsViewNeedSignIn},
      {"a lease refusal is an account error", loaded, failLeaseDenied("http_401").AsError(), pointsViewNeedSignIn},
      {"any other error", loaded, unreachable, pointsViewUnavailable},
      {"an internal error", loaded, failInternal("bad reply").AsError(), pointsViewUnavailable},
      {"the control plane asks for sign-in", {.AuthRequired = true}, {}, pointsViewNeedSignIn},
      {"no valid code", {}, {}, pointsViewNeedSignIn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    referralView view = buildReferralView("https://cp.test/", c.data, c.err);
    EXPECT_EQ(view.State, c.state);
    EXPECT_EQ(classifiedCode(view.FetchEr), classifiedCode(c.err));
    EXPECT_EQ(view.Data.Code, c.data.Code);
    if (c.state == pointsViewLoaded) {
      EXPECT_EQ(view.Link, "https://cp.test/invite/ABC");
      EXPECT_EQ(view.QRLink, "https://cp.test/invite/ABC/qr.svg");
      EXPECT_EQ(view.Stats.Successful, 2);
      EXPECT_EQ(view.Stats.Reward, 20);
      EXPECT_EQ(view.Stats.Pending, 5);
    } else {
      EXPECT_EQ(view.Link, "");
      EXPECT_EQ(view.QRLink, "");
      EXPECT_EQ(view.Stats.Successful, 0);
      EXPECT_EQ(view.Stats.Reward, 0);
    }
  }
}

TEST(ReferralShareTest, ParseAndPlanOpenTheLinkOfTheFirstValidCode) {
  const referralStatusData shownStatus{.Code = "SHOWN"};
  struct Case {
    const char* name;
    std::optional<json> data;
    referralStatusData status;
    std::string url;  // empty: nothing is opened
    std::string errCode;
    std::string errDetail;
  };
  const std::vector<Case> cases = {
      {"the share's own code", json{{"share_entry_ref", "s1"}, {"invite_code_masked", "MINE"}}, shownStatus,
       std::string(kBase) + "/invite/MINE", "", ""},
      {"the share path's code without a masked code",
       json{{"share_entry_ref", "s1"}, {"share_url", "/invite/FROMPATH"}}, {}, std::string(kBase) + "/invite/FROMPATH",
       "", ""},
      {"the shown status's code", json{{"share_entry_ref", "s1"}}, shownStatus, std::string(kBase) + "/invite/SHOWN",
       "", ""},
      {"a masked share code falls back to the share path",
       json{{"share_entry_ref", "s1"}, {"invite_code_masked", "MI**"}, {"share_url", "/invite/FROMPATH"}}, shownStatus,
       std::string(kBase) + "/invite/FROMPATH", "", ""},
      {"no share_entry_ref fails whatever else it holds",
       json{{"share_url", "/invite/FROMPATH"}, {"invite_code_masked", "MINE"}, {"ok", true}}, shownStatus, "",
       "member_auth_failed", "会员鉴权失败：request_failed"},
      {"a share_entry_ref that is no text", json{{"share_entry_ref", 1}, {"invite_code_masked", "MINE"}}, shownStatus,
       "", "member_auth_failed", "会员鉴权失败：request_failed"},
      {"no data", std::nullopt, shownStatus, "", "member_auth_failed", "会员鉴权失败：request_failed"},
      {"no valid code anywhere",
       json{{"share_entry_ref", "s1"}, {"invite_code_masked", "MI**"}, {"share_url", "/invite/ab."}}, {}, "",
       "config_error", "分享 URL 缺失"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    referralShareResult share = parseReferralShare(c.data);
    referralShareView plan = planReferralShare(kBase, c.status, share, {});
    EXPECT_EQ(plan.Recorded, !c.url.empty());
    EXPECT_EQ(plan.URL, c.url);
    EXPECT_EQ(classifiedCode(plan.Err), c.errCode);
    EXPECT_EQ(classifiedDetail(plan.Err), c.errDetail);
  }
}

TEST(ReferralShareTest, AShareErrorIsPassedOnAndNothingOpened) {
  base::Error unreachable = unreachableError();
  referralShareResult recorded{.OK = true, .ShareEntryRef = "s1", .Code = "MINE"};
  referralShareView plan = planReferralShare(kBase, {.Code = "SHOWN"}, recorded, unreachable);
  EXPECT_FALSE(plan.Recorded);
  EXPECT_EQ(plan.URL, "");
  EXPECT_EQ(classifiedCode(plan.Err), "server_unreachable");
}

TEST(ReferralShareTest, ParseKeepsTheRepliedFields) {
  referralShareResult share =
      parseReferralShare(json{{"share_entry_ref", "s1"}, {"share_url", "/invite/P1"}, {"invite_code_masked", "M1"}});
  EXPECT_TRUE(share.OK);
  EXPECT_EQ(share.ShareEntryRef, "s1");
  EXPECT_EQ(share.SharePath, "/invite/P1");
  EXPECT_EQ(share.Code, "M1");

  // The path's rest becomes the code unchecked; the plan checks it.
  share = parseReferralShare(json{{"share_entry_ref", "s1"}, {"share_url", "/invite/a/b"}});
  EXPECT_EQ(share.Code, "a/b");
}

}  // namespace
}  // namespace tamrel::winclient
