#include "cmd/tamrel-winclient/account/subscription_text.h"

#include <string_view>

#include "base/text.h"
#include "cmd/tamrel-winclient/clientcore/language.h"

namespace tamrel::winclient {

namespace {

std::string pick(std::string_view en, std::string_view zh) {
  return std::string(langIsTraditionalChinese() ? zh : en);
}

// The text with the date after it when one was sent, else the text without.
std::string withDate(std::string_view enLead, std::string_view zhLead, const std::string& date,
                     std::string_view enBare, std::string_view zhBare) {
  if (base::TrimSpace(date).empty()) return pick(enBare, zhBare);
  return pick(enLead, zhLead) + date;
}

}  // namespace

std::string subscriptionStateText(const quotaData& quota) {
  std::string state = base::AsciiLower(base::TrimSpace(quota.SubscriptionState));
  if (state.empty()) return {};
  if (state == "active") {
    if (quota.RenewalPaymentFailed) {
      return pick("Renewal payment failed — please update your payment method", "續費付款失敗，請更新付款方式");
    }
    return withDate("Expires ", "到期日 ", quota.ExpiresAt, "Subscribed", "已訂閱");
  }
  if (state == "grace") {
    return withDate("Subscription expired — grace period until ", "訂閱已到期，寬限期至 ", quota.GraceUntil,
                    "Subscription expired", "訂閱已到期");
  }
  if (state == "expired") return pick("Subscription expired", "訂閱已到期");
  if (state == "payment_failed") {
    return withDate("Renewal payment failed — grace period until ", "續費付款失敗，寬限期至 ", quota.GraceUntil,
                    "Renewal payment failed", "續費付款失敗");
  }
  return pick("Unknown", "未知");
}

}  // namespace tamrel::winclient
