/*
 * Checks the texts of the account, session, device and order displays, in English and Traditional
 * Chinese. Single lines go through a table whose entries build their text anew under each
 * language. The account view and the device list are built from filled-in quota and profile
 * records, then compared line by line, including signed-out, failed and empty readings. The
 * language is one process-wide setting that the builders read, so a test must set it before the
 * call it checks, and the fixture sets it back to English afterwards.
 */
#include "cmd/tamrel-winclient/gui/gui_texts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "cmd/tamrel-winclient/clientcore/language.h"

namespace tamrel::winclient {
namespace {

// Every case is checked in both languages; the language is English again
// afterwards, as every run starts.
class TextsTest : public testing::Test {
 protected:
  // Needed by tests that switch the language themselves and end in Chinese; ExpectBoth already
  // restores English on its own.
  void TearDown() override { SetLanguageFromFlag("en"); }

  // build is a function and not a ready string because the text depends on the language at the
  // moment of the call; a finished string would be fixed before the switch.
  struct bilingual {
    const char* name;
    std::function<std::string()> build;
    std::string en;
    std::string zh;
  };
  static void ExpectBoth(const std::vector<bilingual>& cases) {
    // EXPECT keeps the loop going after a mismatch, and the case name with its language tells
    // which entry failed.
    for (const bilingual& c : cases) {
      SetLanguageFromFlag("en");
      EXPECT_EQ(c.build(), c.en) << c.name << " (en)";
      SetLanguageFromFlag("zh-Hant");
      EXPECT_EQ(c.build(), c.zh) << c.name << " (zh-Hant)";
    }
    SetLanguageFromFlag("en");
  }
};

// The rules behind the table: blanks around a value are dropped, tiers and policies match whatever
// their case, and a line whose values are all blank comes out empty, so that the caller can leave
// it out. A missing part takes its separator or brackets with it.
TEST_F(TextsTest, LineBuildersGiveTheirTextsInBothLanguages) {
  // Sizes count in steps of 1024: 1536 bytes give 1.5 KiB, 1 << 30 gives 1.00 GiB, and 1023 stays
  // in bytes. A negative count shows as 0 B. The session number 18446744073709551615 is the
  // largest unsigned 64-bit value and would turn negative if it passed through a signed type.
  ExpectBoth({
      {"session row", [] { return sessionRowText(42, "quic"); }, "Session 42  QUIC", "會話 42  QUIC"},
      {"session row without transport", [] { return sessionRowText(18446744073709551615ULL, ""); },
       "Session 18446744073709551615", "會話 18446744073709551615"},
      {"quota", [] { return accountQuotaLine(120, 3600); }, "Daily quota: 120 / 3600 s", "每日配額：120 / 3600 秒"},
      {"tier free", [] { return tierText("free"); }, "Free plan", "免費方案"},
      {"tier basic", [] { return tierText("basic"); }, "Basic", "基本"},
      {"tier premium with blanks and a capital", [] { return accountTierLine("  Premium "); }, "Plan: Premium",
       "方案：高級"},
      {"tier standard", [] { return accountTierLine("STANDARD"); }, "Plan: Standard", "方案：標準"},
      {"tier unknown", [] { return accountTierLine("gold"); }, "Plan: Unknown plan", "方案：未知方案"},
      {"tier blank", [] { return accountTierLine("  "); }, "", ""},
      {"traffic with reset", [] { return accountTrafficLine(1536, 1LL << 30, " 2027-02-01 "); },
       "Monthly traffic: 1.5 KiB / 1.00 GiB  (resets 2027-02-01)", "月流量：1.5 KiB / 1.00 GiB  （重置 2027-02-01）"},
      {"traffic without reset", [] { return accountTrafficLine(0, 5LL << 40, " "); }, "Monthly traffic: 0 B / 5.00 TiB",
       "月流量：0 B / 5.00 TiB"},
      {"traffic with a negative count", [] { return accountTrafficLine(-1, 1023, ""); },
       "Monthly traffic: 0 B / 1023 B", "月流量：0 B / 1023 B"},
      {"over quota stop", [] { return accountOverQuotaLine(" Stop "); }, "Over quota: new connections paused",
       "超量：暫停新連線"},
      {"over quota throttle", [] { return accountOverQuotaLine("throttle"); }, "Over quota: speed limited", "超量：限速"},
      {"over quota other", [] { return accountOverQuotaLine("notify"); }, "Over quota: policy active", "超量：策略生效"},
      // The control plane's "no" is a word like any other: not a blank.
      {"over quota no", [] { return accountOverQuotaLine("no"); }, "Over quota: policy active", "超量：策略生效"},
      {"over quota blank", [] { return accountOverQuotaLine(""); }, "", ""},
      {"dedicated ip and type", [] { return accountDedicatedIPLine(" 203.0.113.7 ", " static "); },
       "Dedicated IP: 203.0.113.7 (static)", "獨享 IP：203.0.113.7 (static)"},
      {"dedicated type without address", [] { return accountDedicatedIPLine("", "shared"); },
       "Dedicated IP: - (shared)", "獨享 IP：- (shared)"},
      {"dedicated address without type", [] { return accountDedicatedIPLine("203.0.113.7", " "); },
       "Dedicated IP: 203.0.113.7", "獨享 IP：203.0.113.7"},
      {"dedicated nothing", [] { return accountDedicatedIPLine(" ", ""); }, "", ""},
      {"bandwidth", [] { return accountDedicatedBandwidthLine(100); }, "Dedicated bandwidth: 100 Mbps (guaranteed)",
       "獨享帶寬：100 Mbps（保障）"},
      {"bandwidth zero", [] { return accountDedicatedBandwidthLine(0); }, "", ""},
      {"bandwidth negative", [] { return accountDedicatedBandwidthLine(-5); }, "", ""},
      {"devices with limit", [] { return accountDevicesLine(2, 5); }, "Devices: 2 / 5", "設備：2 / 5"},
      {"devices without limit", [] { return accountDevicesLine(2, 0); }, "Devices: 2", "設備：2"},
      {"device row full", [] { return deviceRowText(" device ", "windows", "active", " 2027-01-01 "); },
       "device · windows · active  last 2027-01-01", "device · windows · active  最近 2027-01-01"},
      {"device row platform only", [] { return deviceRowText("", " android ", " ", ""); }, "android", "android"},
      {"device row last connect only", [] { return deviceRowText("", "", "", "2027-01-01"); }, "  last 2027-01-01",
       "  最近 2027-01-01"},
      {"order row", [] { return orderRowText("ord-1", " paid ", "", "premium"); }, "ord-1 · paid · Premium",
       "ord-1 · paid · 高級"},
      {"order row without tier", [] { return orderRowText("ord-2", "", "delivered", " "); }, "ord-2 · delivered",
       "ord-2 · delivered"},
      {"points sku with duration", [] { return pointsSkuRowText("Premium month", 500, " 30 days "); },
       "Premium month  500 pts  30 days", "Premium month  500 積分  30 days"},
      {"points sku without duration", [] { return pointsSkuRowText("Item", 0, ""); }, "Item  0 pts", "Item  0 積分"},
      {"points status", [] { return pointsStatusRow("Fulfilled", 250); }, "Fulfilled  charged 250 pts",
       "Fulfilled  已扣 250 積分"},
  });
}

TEST_F(TextsTest, Itoa64WritesTheSmallestValueInFull) {
  // The smallest value has no positive counterpart in 64 bits: its magnitude 9223372036854775808
  // is one above the maximum, so negating it before writing the digits would overflow.
  EXPECT_EQ(itoa64(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(itoa64(0), "0");
}

// A reading with every optional part filled in; tests blank or change single fields of their own
// copy to see the effect.
quotaData fullQuota() {
  quotaData quota;
  // The two tiers differ on purpose, so the result shows which of them was used.
  quota.EffectiveTier = "premium";
  quota.MembershipTier = "basic";
  quota.SubscriptionState = "active";
  quota.ExpiresAt = "2027-03-01";
  quota.DailyQuotaSeconds = 7200;
  quota.TodayUsedSeconds = 60;
  // The blanks must be gone from the view's ClaimNext.
  quota.NextClaimAvailableAt = " 2027-01-02T00:00:00Z ";
  // 1 GiB used of 100 GiB. With the reset date empty, the traffic line ends without its brackets.
  quota.Traffic = trafficUsage{.UsedBytes = 1LL << 30, .QuotaBytes = 100LL << 30, .PeriodResetAt = "", .OverQuota = "stop"};
  quota.Dedicated = dedicatedAccess{.IPType = "static", .BandwidthMbps = 50, .IP = "203.0.113.9"};
  return quota;
}

// A signed-in session with a non-empty token; only the e-mail varies between tests, and it may be
// blank.
MemberSession member(std::string email) { return MemberSession{.Token = "t", .Email = std::move(email)}; }

TEST_F(TextsTest, ASignedInViewCarriesEveryLineOfTheReading) {
  // The flag says whether the quota was loaded, and the last argument carries the failure of the
  // reading, if there was one.
  accountView view = buildAccountView(member("a@b.c"), fullQuota(), true, std::nullopt);
  EXPECT_TRUE(view.SignedIn);
  EXPECT_EQ(view.Tier, "premium");
  // A time for the next claim means that today's has been taken.
  EXPECT_EQ(view.ClaimState, "claimed");
  EXPECT_EQ(view.ClaimNext, "2027-01-02T00:00:00Z");
  EXPECT_EQ(view.pillLabel(), "a@b.c");
  EXPECT_EQ(view.summaryLines(), (std::vector<std::string>{
                                     "Signed in: a@b.c",
                                     "Plan: Premium",
                                     "Daily quota: 60 / 7200 s",
                                     "Subscription: Expires 2027-03-01",
                                     "Monthly traffic: 1.00 GiB / 100.00 GiB",
                                     "Over quota: new connections paused",
                                     "Dedicated IP: 203.0.113.9 (static)",
                                     "Dedicated bandwidth: 50 Mbps (guaranteed)",
                                 }));
  // The same view is asked again without being rebuilt. The labels follow the new language, but
  // the subscription text was made with the view and stays English behind its Chinese label.
  SetLanguageFromFlag("zh-Hant");
  EXPECT_EQ(view.summaryLines().front(), "已登入：a@b.c");
  EXPECT_EQ(view.summaryLines()[3], "訂閱：Expires 2027-03-01");
}

// An effective tier of blanks alone counts as missing, and the membership tier is trimmed before
// it is shown.
TEST_F(TextsTest, ABlankEffectiveTierFallsBackToTheMembershipTier) {
  quotaData quota = fullQuota();
  quota.EffectiveTier = "  ";
  quota.MembershipTier = " Basic ";
  EXPECT_EQ(buildAccountView(member("a@b.c"), quota, true, std::nullopt).TierLine, "Plan: Basic");
}

TEST_F(TextsTest, AnUnloadedOrUnclaimedQuotaSetsTheClaimState) {
  quotaData quota = fullQuota();
  // The quota still holds a next claim time, but a reading that was not loaded says nothing about
  // the claim.
  EXPECT_EQ(buildAccountView(member(""), quota, false, std::nullopt).ClaimState, "");
  // A blank time in a loaded quota means that the claim is open now.
  quota.NextClaimAvailableAt = " ";
  accountView view = buildAccountView(member(""), quota, true, std::nullopt);
  EXPECT_EQ(view.ClaimState, "available");
  EXPECT_EQ(view.ClaimNext, "");
}

TEST_F(TextsTest, SummaryAndLabelFollowTheSignInAndTheReading) {
  const classifiedError failure{.Kind = guiFailUnreachable, .Code = "unreachable", .Detail = "d", .En = "e", .Zh = "z"};
  ExpectBoth({
      {"signed out label", [] { return buildAccountView(std::nullopt, fullQuota(), true, std::nullopt).pillLabel(); },
       "Sign in", "登入"},
      {"signed in without e-mail", [] { return buildAccountView(member(" "), fullQuota(), true, std::nullopt).pillLabel(); },
       "Signed in", "已登入"},
  });
  // Signed out wins over everything else: despite a full quota and a failure, the summary is just
  // the prompt to sign in. The failure itself stays available in FetchErr.
  accountView signedOut = buildAccountView(std::nullopt, fullQuota(), true, failure);
  EXPECT_FALSE(signedOut.SignedIn);
  EXPECT_EQ(signedOut.FetchErr->Code, "unreachable");
  EXPECT_EQ(signedOut.TierLine, "");
  EXPECT_EQ(signedOut.summaryLines(), std::vector<std::string>{"Sign in for quota"});

  // A failed reading: the view of an empty quota, with exactly two lines.
  accountView failed = buildAccountView(member("a@b.c"), quotaData{}, false, failure);
  EXPECT_EQ(failed.summaryLines(), (std::vector<std::string>{
                                       "Signed in: a@b.c", "Quota unavailable (network or sign-in), retry later."}));
  SetLanguageFromFlag("zh-Hant");
  // Taken from the view built in English: the failure line is chosen when the summary is asked
  // for.
  EXPECT_EQ(failed.summaryLines()[1], "配額暫不可用（網路或登入狀態），請稍後重試。");
  EXPECT_EQ(buildAccountView(std::nullopt, quotaData{}, false, std::nullopt).summaryLines(),
            std::vector<std::string>{"登入以查看配額"});
}

TEST_F(TextsTest, AnActiveSubscriptionWithAFailedRenewalShowsThePaymentText) {
  quotaData quota = fullQuota();
  // The state is still active and the expiry date still set, yet the payment text takes the place
  // of "Expires 2027-03-01".
  quota.RenewalPaymentFailed = true;
  EXPECT_EQ(buildAccountView(member("a@b.c"), quota, true, std::nullopt).SubState,
            "Renewal payment failed — please update your payment method");
}

TEST_F(TextsTest, DeviceRowsListDevicesThenOrders) {
  memberProfileView profile;
  // The second device has only a platform, so its row is that one word without separators.
  profile.Devices = {{.RecordKind = "device", .Platform = "windows", .Status = "active", .LastConnectAt = "2027-01-01"},
                     {.Platform = "android"}};
  // Deliberately not the length of the list, so that the summary shows which number it used.
  profile.ActiveDevices = 1;
  profile.MaxDevices = 3;
  profile.Orders = {{.OrderRef = "ord-1", .PaymentStatus = "paid", .MembershipTier = "premium"}};
  deviceRows rows = buildDeviceRows(profile);
  // With a limit set, the summary counts the listed devices against it: 2 rows of 3 allowed, not
  // the 1 active.
  EXPECT_EQ(rows.Summary, "Devices: 2 / 3");
  EXPECT_EQ(rows.List,
            "Devices\r\ndevice · windows · active  last 2027-01-01\r\nandroid\r\n\r\nOrders\r\nord-1 · paid · Premium");

  // Without a limit the summary turns to active out of listed devices, here 1 / 2.
  profile.MaxDevices = 0;
  EXPECT_EQ(buildDeviceRows(profile).Summary, "Devices: 1 / 2");

  SetLanguageFromFlag("zh-Hant");
  // An empty profile has neither a limit nor rows, so the summary is a bare 0, and both sections
  // keep their heading with a line saying that there is nothing yet.
  deviceRows empty = buildDeviceRows(memberProfileView{});
  EXPECT_EQ(empty.Summary, "設備：0");
  EXPECT_EQ(empty.List, "設備管理\r\n尚無設備記錄。\r\n\r\n訂單記錄\r\n尚無訂單記錄。");
  SetLanguageFromFlag("en");
  EXPECT_EQ(buildDeviceRows(memberProfileView{}).List, "Devices\r\nNo device records yet.\r\n\r\nOrders\r\nNo orders yet.");
}

}  // namespace
}  // namespace tamrel::winclient
