/*
 * Pins the exact wording of the points texts: the ledger line, the list of such lines cut to a
 * maximum, and the English and Chinese sentences for redeem outcomes, denial reasons and
 * redemption states. Each test walks a table of its own and compares whole strings, so a change of
 * wording has to be made in the table as well. The same sentence can appear in more than one
 * table, because an outcome and a reason word may lead to the same text. The tests share no state
 * and can run in any order.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/account/points_text.h"

namespace tamrel::winclient {
namespace {

// Parts are joined by two spaces. An empty kind or status shows as "-", but an empty date leaves
// nothing, so the last row ends in two spaces. The date is cut to ten characters,
// "2026-12-31T08:00:00Z" giving "2026-12-31", while the shorter "2026" stays whole. Zero takes no
// sign. The lowest 64-bit value is written as a subtraction because 9223372036854775808 alone does
// not fit a signed 64-bit literal.
TEST(PointsFlowLine, SignsTheDeltaAndShowsTheDate) {
  const struct {
    pointsLedgerEntry entry;
    const char* line;
  } cases[] = {
      {{.Kind = "checkin", .Delta = 50, .CreatedAt = "2026-12-31T08:00:00Z"}, "+50  checkin  -  2026-12-31"},
      {{.Kind = "redeem", .Delta = -20, .Status = "posted", .CreatedAt = "2026-01-02"}, "-20  redeem  posted  2026-01-02"},
      {{.Delta = 0, .CreatedAt = "2026"}, "0  -  -  2026"},
      {{.Kind = "k", .Delta = -9223372036854775807 - 1, .Status = "s"}, "-9223372036854775808  k  s  "},
  };
  for (const auto& c : cases) EXPECT_EQ(pointsFlowLine(c.entry), c.line);
}

TEST(PointsFlowLines, TakesAtMostTheMaximumInOrder) {
  std::vector<pointsLedgerEntry> entries;
  // Kinds k1 to k12 make every line different, so comparing only the first and last line still
  // shows where the list starts and stops.
  for (int i = 1; i <= 12; ++i) entries.push_back({.Kind = "k" + std::to_string(i), .Delta = i});
  const struct {
    int maximum;
    std::size_t entryCount;
    std::size_t lines;
  } cases[] = {{10, 12, 10}, {10, 3, 3}, {0, 12, 0}, {-1, 12, 0}, {10, 0, 0}};
  for (const auto& c : cases) {
    std::vector<pointsLedgerEntry> some(entries.begin(), entries.begin() + c.entryCount);
    std::vector<std::string> lines = pointsFlowLines(some, c.maximum);
    ASSERT_EQ(lines.size(), c.lines) << c.maximum << " of " << c.entryCount;
    // An empty result has no front, and c.lines - 1 would wrap round to a huge index for an
    // unsigned zero. For {10, 12, 10} the last line must be that of entries[9], kind k10.
    if (!lines.empty()) {
      EXPECT_EQ(lines.front(), pointsFlowLine(entries.front()));
      EXPECT_EQ(lines.back(), pointsFlowLine(entries[c.lines - 1]));
    }
  }
}

// A confirmed outcome ignores the reason, even "sold_out". Denied and unknown outcomes take their
// sentence from the reason word, and an empty reason gives the general retry sentence.
TEST(PointsRedeemResultText, FollowsTheOutcomeThenTheReason) {
  const struct {
    pointsRedeemOutcome outcome;
    const char* reason;
    const char* en;
    const char* zh;
  } cases[] = {
      {pointsRedeemConfirmed, "sold_out", "Redemption accepted.", "兌換已受理。"},
      {pointsRedeemInsufficient, "", "Not enough points for this item.", "積分不足，無法兌換此項目。"},
      {pointsRedeemUnavailable, "", "This item is unavailable right now.", "此項目暫時無法兌換。"},
      {pointsRedeemAuthRequired, "", "Sign in to redeem points.", "請登入後再兌換積分。"},
      {pointsRedeemDenied, "sold_out", "This item is unavailable right now.", "此項目暫時無法兌換。"},
      {pointsRedeemDenied, "", "Redemption was not accepted, please retry.", "兌換未被受理，請重試。"},
      {pointsRedeemUnknown, "quantity_invalid", "Invalid quantity.", "數量不正確。"},
      {pointsRedeemUnknown, "", "Redemption was not accepted, please retry.", "兌換未被受理，請重試。"},
  };
  for (const auto& c : cases) {
    userTexts texts = pointsRedeemResultText({.Outcome = c.outcome, .DeniedReason = c.reason});
    EXPECT_EQ(texts.En, c.en) << c.outcome << " " << c.reason;
    EXPECT_EQ(texts.Zh, c.zh) << c.outcome << " " << c.reason;
  }
}

// Several words share one sentence, so the mapping cannot be reversed. Matching is case-sensitive:
// "Sold_Out" gets the same general retry sentence as an empty reason.
TEST(PointsDeniedReasonText, KnowsEachReasonWord) {
  const struct {
    const char* reason;
    const char* en;
    const char* zh;
  } cases[] = {
      {"sold_out", "This item is unavailable right now.", "此項目暫時無法兌換。"},
      {"unavailable", "This item is unavailable right now.", "此項目暫時無法兌換。"},
      {"sku_unavailable", "This item is unavailable right now.", "此項目暫時無法兌換。"},
      {"auth_required", "Sign in to redeem points.", "請登入後再兌換積分。"},
      {"member_login_required", "Sign in to redeem points.", "請登入後再兌換積分。"},
      {"member_identity_required", "Sign in to redeem points.", "請登入後再兌換積分。"},
      {"user_not_found", "Account not found, please sign in again.", "找不到帳戶，請重新登入。"},
      {"quantity_invalid", "Invalid quantity.", "數量不正確。"},
      {"sku_ref_required", "Select an item to redeem.", "請選擇要兌換的項目。"},
      {"insufficient_points", "Not enough points for this item.", "積分不足，無法兌換此項目。"},
      {"Sold_Out", "Redemption was not accepted, please retry.", "兌換未被受理，請重試。"},
      {"", "Redemption was not accepted, please retry.", "兌換未被受理，請重試。"},
  };
  for (const auto& c : cases) {
    userTexts texts = pointsDeniedReasonText(c.reason);
    EXPECT_EQ(texts.En, c.en) << c.reason;
    EXPECT_EQ(texts.Zh, c.zh) << c.reason;
  }
}

// A redemption that was not found and one whose state is unknown must stay distinct in both
// languages.
TEST(PointsRedemptionStateText, NamesEachState) {
  const struct {
    pointsRedemptionState state;
    const char* en;
    const char* zh;
  } cases[] = {
      {pointsRedemptionFulfilled, "Fulfilled.", "已履約。"},
      {pointsRedemptionWaiting, "Waiting for fulfillment.", "履約處理中。"},
      {pointsRedemptionNotFound, "Redemption not found.", "找不到該兌換單。"},
      {pointsRedemptionUnknown, "Status unknown.", "狀態未知。"},
  };
  for (const auto& c : cases) {
    userTexts texts = pointsRedemptionStateText({.State = c.state});
    EXPECT_EQ(texts.En, c.en) << c.state;
    EXPECT_EQ(texts.Zh, c.zh) << c.state;
  }
}

}  // namespace
}  // namespace tamrel::winclient
