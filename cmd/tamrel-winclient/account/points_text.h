// The texts of the points window: one line per activity entry, and the
// English and Traditional Chinese words for a redeem outcome, a refusal
// reason and a redemption's state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cmd/tamrel-winclient/account/points.h"
#include "cmd/tamrel-winclient/clientcore/fail_makers.h"

namespace tamrel::winclient {

// "+50  kind  status  2026-12-31": signed delta, kind and status ("-" when
// empty), and the date part of the creation time, two blanks apart.
std::string pointsFlowLine(const pointsLedgerEntry& entry);
// The lines of the first maxLines entries, in order.
std::vector<std::string> pointsFlowLines(const std::vector<pointsLedgerEntry>& entries, int maxLines);

userTexts pointsRedeemResultText(const pointsRedeemResult& result);
userTexts pointsDeniedReasonText(std::string_view reason);
userTexts pointsRedemptionStateText(const pointsRedemptionStatus& redemption);

}  // namespace tamrel::winclient
