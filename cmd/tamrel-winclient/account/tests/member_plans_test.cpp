#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/account/member_commands.h"
#include "cmd/tamrel-winclient/account/tests/member_fixture.h"
#include "testpeers/http/fake_lease_endpoints.h"

namespace tamrel::winclient {
namespace {

using nlohmann::json;
using testpeers::EnvelopeReply;
using testsupport::classifiedCode;

using MemberPlansTest = testsupport::MemberAccountTest;

TEST_F(MemberPlansTest, PrintsVisiblePlansPricedItemsAndThePurchaseEntry) {
  testpeers::ScriptMemberFlow(Fake(), member_);
  testpeers::ScriptLeaseFlow(Fake(), testpeers::FakeLease{});
  ASSERT_FALSE(runPlans(BaseURL(), StateDir(), false, out_.get()));
  EXPECT_EQ(out_.Text(),
            "plans\n  - Basic (basic)  daily 1800s\n  - Standard, 1 month  4.99 USD\nbuy at: " + member_.purchaseURL +
                "\n");
  auto purchase = RequestsFor(testpeers::fakePurchaseEntryPath);
  ASSERT_EQ(purchase.size(), 1u);
  EXPECT_EQ(json::parse(purchase[0].body), json({{"client_device_ref", "dev_fake_1"}, {"intent", "buy"}}));
  EXPECT_EQ(RequestsFor(testpeers::fakePublicCatalogPath).at(0).Header("Authorization"), std::nullopt);

  base::testsupport::CapturedFile written;
  ASSERT_FALSE(runPlans(BaseURL(), StateDir(), true, written.get()));
  json data = json::parse(written.Text())["data"];
  ASSERT_EQ(data["plans"].size(), 2u) << "a hidden plan is still in the JSON";
  EXPECT_EQ(data["plans"][1]["public_visible"], false);
  EXPECT_EQ(data["purchase"], json({{"url", member_.purchaseURL}, {"ref", member_.purchaseSessionRef}}));
}

TEST_F(MemberPlansTest, AFailedPurchaseEntryOnlyLeavesItEmptyAndEmptyListsAreNull) {
  Fake().Script(testpeers::fakePublicCatalogPath, EnvelopeReply(true, {{"plans", nullptr}, {"skus", "none"}}));
  ASSERT_FALSE(runPlans(BaseURL(), StateDir(), true, out_.get()));
  EXPECT_EQ(json::parse(out_.Text())["data"],
            json({{"plans", nullptr}, {"skus", nullptr}, {"purchase", {{"url", ""}, {"ref", ""}}}}));
  bool logged = false;
  for (const std::string& line : Logs()) {
    logged = logged || line.find("tamrel/winclient: bootstrap 失败（只影响购买引导）: ") != std::string::npos;
  }
  EXPECT_TRUE(logged);

  testpeers::ScriptLeaseFlow(Fake(), testpeers::FakeLease{});
  Fake().Script(testpeers::fakePurchaseEntryPath, EnvelopeReply(false, nullptr, "sold_out"));
  base::testsupport::CapturedFile text;
  ASSERT_FALSE(runPlans(BaseURL(), StateDir(), false, text.get()));
  EXPECT_EQ(text.Text(), "plans\n");
  logged = false;
  for (const std::string& line : Logs()) {
    logged = logged || line.find("tamrel/winclient: 购买入口获取失败（只影响引导）: ") != std::string::npos;
  }
  EXPECT_TRUE(logged);
}

TEST_F(MemberPlansTest, TheCatalogsFailureIsTheCommands) {
  EXPECT_EQ(classifiedCode(runPlans(" ", StateDir(), false, out_.get())), "api_base_invalid");
  Fake().Script(testpeers::fakePublicCatalogPath, EnvelopeReply(false, nullptr, "maintenance"));
  EXPECT_EQ(classifiedCode(runPlans(BaseURL(), StateDir(), false, out_.get())), "lease_denied");
  EXPECT_EQ(out_.Text(), "");
}

}  // namespace
}  // namespace tamrel::winclient
