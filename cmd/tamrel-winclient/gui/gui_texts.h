// The single-window GUI's choice between a text's English and Traditional
// Chinese forms, and the display lines it builds from the control plane's
// account, device, order and points records, in the display language read
// at each call (so a language switch shows at the next refresh). Pure
// functions of their arguments and that language.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/tamrel-winclient/account/account_views.h"
#include "cmd/tamrel-winclient/account/subscription_text.h"
#include "cmd/tamrel-winclient/clientcore/classified_error.h"
#include "cmd/tamrel-winclient/clientcore/language.h"
#include "cmd/tamrel-winclient/clientcore/numbers.h"
#include "cmd/tamrel-winclient/control/member_session.h"

namespace tamrel::winclient {

// The English or the Traditional Chinese text, by the display language now.
inline std::string_view inDisplayLanguage(std::string_view english, std::string_view chinese) {
  return langIsTraditionalChinese() ? chinese : english;
}
// inDisplayLanguage as a string of its own, for a text that is built on or
// kept.
inline std::string displayText(std::string_view english, std::string_view chinese) {
  return std::string(inDisplayLanguage(english, chinese));
}

// What the GUI keeps of the member's account between readings.
struct accountView {
  bool SignedIn = false;
  std::string Email{};
  std::string Tier{};  // the effective tier word as the control plane gave it
  std::int64_t QuotaUsed = 0;   // seconds used today
  std::int64_t QuotaDaily = 0;  // daily quota in seconds
  bool QuotaOK = false;
  std::string SubState{};
  std::optional<classifiedError> FetchErr{};
  std::string TierLine{};
  std::string TrafficLine{};
  std::string OverQuotaLine{};
  std::string DedicatedLine{};
  std::string DedicatedBWLine{};
  std::string ClaimState{};  // empty before a reading, else "available" or "claimed"
  std::string ClaimNext{};

  // The main window's account button: the e-mail once signed in.
  std::string pillLabel() const;
  // The main window's account summary, top line first.
  std::vector<std::string> summaryLines() const;
};

inline constexpr std::string_view claimAvailable = "available";
inline constexpr std::string_view claimClaimed = "claimed";

// A signed-out view carrying only the failure without a session; a view of
// the reading with one. A failed reading leaves the lines empty.
accountView buildAccountView(const std::optional<MemberSession>& session, const quotaData& quota, bool quotaLoaded,
                             const std::optional<classifiedError>& failure);

// The Devices window's summary line and its list text (CR LF between lines,
// none at the end).
struct deviceRows {
  std::string Summary;
  std::string List;
};
deviceRows buildDeviceRows(const memberProfileView& profile);

std::string sessionRowText(std::uint64_t sessionID, std::string_view transport);
std::string accountQuotaLine(std::int64_t usedSeconds, std::int64_t dailySeconds);
// tier is trimmed and lower-cased here.
std::string tierText(std::string_view tier);
std::string accountTierLine(std::string_view tier);
// A negative count, which no reading should carry, shows as 0 B.
std::string accountTrafficLine(std::int64_t usedBytes, std::int64_t quotaBytes, std::string_view resetAt);
std::string accountOverQuotaLine(std::string_view overQuota);
std::string accountDedicatedIPLine(std::string_view address, std::string_view addressType);
std::string accountDedicatedBandwidthLine(std::int64_t megabitsPerSecond);
std::string accountDevicesLine(std::int64_t count, std::int64_t limit);
std::string deviceRowText(std::string_view kind, std::string_view platform, std::string_view status,
                          std::string_view lastConnect);
std::string orderRowText(std::string_view orderRef, std::string_view paymentStatus, std::string_view deliveryStatus,
                         std::string_view tier);
std::string pointsSkuRowText(std::string_view title, std::int64_t pointsPrice, std::string_view duration);
std::string pointsStatusRow(std::string_view state, std::int64_t pointsCharged);

}  // namespace tamrel::winclient
