#include "cmd/tamrel-winclient/account/points_text.h"

#include <algorithm>
#include <array>

#include "cmd/tamrel-winclient/clientcore/numbers.h"

namespace tamrel::winclient {

namespace {

// An RFC 3339 time's date part.
constexpr std::size_t kDateLength = 10;

const userTexts kRedeemAccepted{"Redemption accepted.", "兌換已受理。"};
const userTexts kNotEnoughPoints{"Not enough points for this item.", "積分不足，無法兌換此項目。"};
const userTexts kItemUnavailable{"This item is unavailable right now.", "此項目暫時無法兌換。"};
const userTexts kSignInToRedeem{"Sign in to redeem points.", "請登入後再兌換積分。"};
const userTexts kRedeemNotAccepted{"Redemption was not accepted, please retry.", "兌換未被受理，請重試。"};

const userTexts kAccountNotFound{"Account not found, please sign in again.", "找不到帳戶，請重新登入。"};
const userTexts kQuantityInvalid{"Invalid quantity.", "數量不正確。"};
const userTexts kSelectItem{"Select an item to redeem.", "請選擇要兌換的項目。"};

struct reasonText {
  std::string_view reason;
  const userTexts& texts;
};

const std::array<reasonText, 10> kDeniedReasons{{
    {"sold_out", kItemUnavailable},
    {"unavailable", kItemUnavailable},
    {"sku_unavailable", kItemUnavailable},
    {"auth_required", kSignInToRedeem},
    {"member_login_required", kSignInToRedeem},
    {"member_identity_required", kSignInToRedeem},
    {"user_not_found", kAccountNotFound},
    {"quantity_invalid", kQuantityInvalid},
    {"sku_ref_required", kSelectItem},
    {"insufficient_points", kNotEnoughPoints},
}};

std::string_view orDash(std::string_view text) { return text.empty() ? std::string_view("-") : text; }

}  // namespace

std::string pointsFlowLine(const pointsLedgerEntry& entry) {
  std::string line = entry.Delta > 0 ? "+" : "";
  line += itoa64(entry.Delta);
  line += "  ";
  line += orDash(entry.Kind);
  line += "  ";
  line += orDash(entry.Status);
  line += "  ";
  line += std::string_view(entry.CreatedAt).substr(0, kDateLength);
  return line;
}

std::vector<std::string> pointsFlowLines(const std::vector<pointsLedgerEntry>& entries, int maxLines) {
  std::vector<std::string> lines;
  if (maxLines <= 0) return lines;
  std::size_t count = std::min(entries.size(), static_cast<std::size_t>(maxLines));
  lines.reserve(count);
  for (std::size_t i = 0; i < count; ++i) lines.push_back(pointsFlowLine(entries[i]));
  return lines;
}

userTexts pointsRedeemResultText(const pointsRedeemResult& result) {
  switch (result.Outcome) {
    case pointsRedeemConfirmed:
      return kRedeemAccepted;
    case pointsRedeemInsufficient:
      return kNotEnoughPoints;
    case pointsRedeemUnavailable:
      return kItemUnavailable;
    case pointsRedeemAuthRequired:
      return kSignInToRedeem;
    default:
      return pointsDeniedReasonText(result.DeniedReason);
  }
}

userTexts pointsDeniedReasonText(std::string_view reason) {
  for (const reasonText& known : kDeniedReasons) {
    if (known.reason == reason) return known.texts;
  }
  return kRedeemNotAccepted;
}

userTexts pointsRedemptionStateText(const pointsRedemptionStatus& redemption) {
  switch (redemption.State) {
    case pointsRedemptionFulfilled:
      return {"Fulfilled.", "已履約。"};
    case pointsRedemptionWaiting:
      return {"Waiting for fulfillment.", "履約處理中。"};
    case pointsRedemptionNotFound:
      return {"Redemption not found.", "找不到該兌換單。"};
    default:
      return {"Status unknown.", "狀態未知。"};
  }
}

}  // namespace tamrel::winclient
