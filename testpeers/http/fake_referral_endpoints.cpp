#include "testpeers/http/fake_referral_endpoints.h"

namespace tamrel::testpeers {

using nlohmann::json;

json ReferralStatusData(const FakeReferrer& referrer) {
  const std::string landingPath = "/invite/" + referrer.code;
  return {{"referral_code", referrer.code},
          {"invite_landing_url", landingPath},
          {"qr_image_url", landingPath + "/qr.svg"},
          {"successful_referrals", referrer.successfulReferrals},
          {"attribution_stats",
           {{"reward_points_cost", referrer.rewardPoints}, {"pending_points_cost", referrer.pendingPoints}}}};
}

json ReferralShareData(const FakeReferrer& referrer) {
  return {{"share_entry_ref", referrer.shareEntryRef}, {"share_url", "/invite/" + referrer.code}};
}

void ScriptReferralFlow(FakeControlPlane& fake, const FakeReferrer& referrer) {
  fake.Script(fakeReferralStatusPath, EnvelopeReply(true, ReferralStatusData(referrer)));
  fake.Script(fakeReferralShareEntryPath, EnvelopeReply(true, ReferralShareData(referrer)));
}

}  // namespace tamrel::testpeers
