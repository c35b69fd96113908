/*
 * Runs the referral calls against a fake control plane and feeds their results into the functions
 * that build the window's view and plan the sharing. A fetch returns data and error side by side,
 * and both are passed on, since the view state depends on the two together. The fake also keeps
 * the requests it received, so the tests can prove what was sent or that nothing was. Recording a
 * share and opening its link are separate steps, and the plan gives a link only for a share that
 * was recorded.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cmd/tamrel-winclient/account/commerce_client.h"
#include "cmd/tamrel-winclient/account/referral.h"
#include "cmd/tamrel-winclient/account/tests/member_fixture.h"
#include "testpeers/http/fake_referral_endpoints.h"

namespace tamrel::winclient {
namespace {

using nlohmann::json;
using testpeers::EnvelopeReply;
using testpeers::fakeReferralShareEntryPath;
using testpeers::fakeReferralStatusPath;
using testpeers::Reply;
using testsupport::classifiedCode;
using testsupport::classifiedDetail;

// The fake control plane over HTTPS with a signed-in member who refers.
class ReferralFetchTest : public testsupport::MemberAccountTest {
 protected:
  std::optional<MemberSession> Session() const { return SignedInSession(); }
  std::string InviteLink() const { return BaseURL() + "/invite/" + referrer_.code; }

  // Both the scripted replies and the expected values come from this object, so they cannot drift
  // apart.
  testpeers::FakeReferrer referrer_;
};

TEST_F(ReferralFetchTest, WithoutASessionNothingIsSentAndTheViewNeedsSignIn) {
  // The endpoints are ready to answer, so the empty request list at the end shows that the refusal
  // was made locally and not caused by a missing reply.
  testpeers::ScriptReferralFlow(Fake(), referrer_);

  referralStatusFetch status = fetchReferralStatus(BaseURL(), std::nullopt);
  // The data says that sign-in is needed as well as the error, and the view built from both asks
  // for sign-in instead of reporting an outage.
  EXPECT_TRUE(status.Data.AuthRequired);
  EXPECT_EQ(classifiedCode(status.Err), "member_auth_failed");
  EXPECT_EQ(classifiedDetail(status.Err), "会员鉴权失败：auth_required");
  EXPECT_EQ(buildReferralView(BaseURL(), status.Data, status.Err).State, pointsViewNeedSignIn);

  referralShareFetch share = recordReferralShare(BaseURL(), std::nullopt);
  EXPECT_FALSE(share.Share.OK);
  EXPECT_EQ(classifiedDetail(share.Err), "会员鉴权失败：auth_required");
  referralShareView plan = planReferralShare(BaseURL(), status.Data, share.Share, share.Err);
  EXPECT_FALSE(plan.Recorded);
  EXPECT_EQ(classifiedCode(plan.Err), "member_auth_failed");

  EXPECT_TRUE(Fake().Requests().empty());
}

TEST_F(ReferralFetchTest, TheStatusIsReadWithTheSessionAndShownWithItsLinks) {
  testpeers::ScriptReferralFlow(Fake(), referrer_);

  // The trailing slash is deliberate: joined to "/invite/..." it must not give a double slash,
  // neither in the request path nor in the links built below.
  referralStatusFetch status = fetchReferralStatus(BaseURL() + "/", Session());
  ASSERT_FALSE(status.Err) << status.Err.Message();
  EXPECT_EQ(status.Data.Code, referrer_.code);
  EXPECT_EQ(status.Data.InvitePath, "/invite/" + referrer_.code);
  EXPECT_EQ(status.Data.QRPath, "/invite/" + referrer_.code + "/qr.svg");

  referralView view = buildReferralView(BaseURL() + "/", status.Data, status.Err);
  EXPECT_EQ(view.State, pointsViewLoaded);
  EXPECT_EQ(view.Link, InviteLink());
  EXPECT_EQ(view.QRLink, InviteLink() + "/qr.svg");
  EXPECT_EQ(view.Stats.Successful, referrer_.successfulReferrals);
  EXPECT_EQ(view.Stats.Reward, referrer_.rewardPoints);
  EXPECT_EQ(view.Stats.Pending, referrer_.pendingPoints);
  EXPECT_FALSE(unavailableRetryVisible(true, view.State));

  auto requests = RequestsFor(fakeReferralStatusPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer " + member_.token);
  // The same token travels twice, as a bearer header and as the session cookie.
  EXPECT_EQ(requests[0].Header("Cookie"), "tamrel_member_session=" + member_.token);
}

TEST_F(ReferralFetchTest, ARecordedShareOpensTheInviteLinkOfItsPath) {
  testpeers::ScriptReferralFlow(Fake(), referrer_);

  referralShareFetch share = recordReferralShare(BaseURL(), Session());
  ASSERT_FALSE(share.Err) << share.Err.Message();
  EXPECT_TRUE(share.Share.OK);
  EXPECT_EQ(share.Share.ShareEntryRef, referrer_.shareEntryRef);

  // The window shows no code yet: the share's own path gives it.
  referralShareView plan = planReferralShare(BaseURL(), referralStatusData{}, share.Share, share.Err);
  EXPECT_TRUE(plan.Recorded);
  EXPECT_EQ(plan.URL, InviteLink());
  EXPECT_FALSE(plan.Err);

  auto requests = RequestsFor(fakeReferralShareEntryPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  // The request has no parameters, but its body is still an empty JSON object to agree with its
  // content type.
  EXPECT_EQ(requests[0].body, "{}");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer " + member_.token);
}

// Refusals lead to sign-in, while a broken reply or a dropped connection leads to the unavailable
// state. Data takes precedence over the envelope: with ok false but a referral_code present, the
// view loads and the reason is ignored. A sign-in flag in the data outweighs the code "ABC" beside
// it, and the masked "AB**" is no usable code even with a landing address next to it.
TEST_F(ReferralFetchTest, StatusRepliesChooseTheViewState) {
  struct Case {
    const char* name;
    Reply reply;
    std::string errCode;  // empty: no error
    pointsViewState state;
  };
  const std::vector<Case> cases = {
      {"an envelope refusing the session", EnvelopeReply(false, nullptr, "member_session_required"),
       "member_session_required", pointsViewNeedSignIn},
      {"an envelope without data or reason", EnvelopeReply(false), "lease_denied", pointsViewNeedSignIn},
      {"a reply that is no envelope", Reply{.status = 502, .body = "bad gateway"}, "internal_error",
       pointsViewUnavailable},
      {"a dropped connection", Reply{.drop = Reply::Drop::beforeReply}, "server_unreachable", pointsViewUnavailable},
      {"data asking for sign-in", EnvelopeReply(true, {{"auth_required", true}, {"referral_code", "ABC"}}), "",
       pointsViewNeedSignIn},
      {"data with a masked code only",
       EnvelopeReply(true, {{"invite_code_masked", "AB**"}, {"invite_landing_url", "/invite/ABCD"}}), "",
       pointsViewNeedSignIn},
      {"data is the result whatever ok says", EnvelopeReply(false, {{"referral_code", "ABC"}}, "ignored"), "",
       pointsViewLoaded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fake().Script(fakeReferralStatusPath, c.reply);
    referralStatusFetch status = fetchReferralStatus(BaseURL(), Session());
    EXPECT_EQ(classifiedCode(status.Err), c.errCode);
    referralView view = buildReferralView(BaseURL(), status.Data, status.Err);
    EXPECT_EQ(view.State, c.state);
    // Retrying is offered only when the service failed, since repeating the call would not sign
    // the member in.
    EXPECT_EQ(unavailableRetryVisible(true, view.State), c.state == pointsViewUnavailable);
    // A link may exist only in the loaded state, so the window cannot show one left beside a
    // sign-in or error message.
    EXPECT_EQ(view.Link.empty(), c.state != pointsViewLoaded);
  }
}

TEST_F(ReferralFetchTest, AShareTheControlPlaneDidNotRecordOpensNothing) {
  const referralStatusData shown{.Code = referrer_.code};
  struct Case {
    const char* name;
    Reply reply;
    std::string errCode;
    std::string errDetail;
  };
  // An ok envelope is not enough: without share_entry_ref the share counts as not recorded,
  // although "/invite/ABC" is there to open. An envelope without data turns its reason into the
  // error code.
  const std::vector<Case> cases = {
      {"no share_entry_ref", EnvelopeReply(true, {{"share_url", "/invite/ABC"}, {"invite_code_masked", "ABC"}}),
       "member_auth_failed", "会员鉴权失败：request_failed"},
      {"a refusal without data", EnvelopeReply(false, nullptr, "member_session_required"), "member_session_required",
       "连接需要有效会员会话"},
      {"recorded, but no valid code anywhere",
       EnvelopeReply(true, {{"share_entry_ref", "s1"}, {"invite_code_masked", "AB**"}}), "config_error",
       "分享 URL 缺失"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fake().Script(fakeReferralShareEntryPath, c.reply);
    referralShareFetch share = recordReferralShare(BaseURL(), Session());
    // The fetch error is handed to the plan, which has to keep it, so the checks below read the
    // code and detail from the plan alone.
    referralShareView plan = planReferralShare(BaseURL(), shown, share.Share, share.Err);
    EXPECT_FALSE(plan.Recorded);
    EXPECT_EQ(plan.URL, "");
    EXPECT_EQ(classifiedCode(plan.Err), c.errCode);
    EXPECT_EQ(classifiedDetail(plan.Err), c.errDetail);
  }
}

TEST_F(ReferralFetchTest, AnInvalidBaseFailsBeforeAnythingIsSent) {
  referralStatusFetch status = fetchReferralStatus("ftp://", Session());
  EXPECT_EQ(classifiedCode(status.Err), "api_base_invalid");
  EXPECT_EQ(buildReferralView("ftp://", status.Data, status.Err).State, pointsViewUnavailable);
  EXPECT_EQ(classifiedCode(recordReferralShare("ftp://", Session()).Err), "api_base_invalid");
  EXPECT_TRUE(Fake().Requests().empty());
}

}  // namespace
}  // namespace tamrel::winclient
