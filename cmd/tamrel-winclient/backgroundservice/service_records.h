// What the service answers through files: the claim receipt of an accepted
// request (R + ".done") and the completion record of a disconnect (R +
// ".completed"), each compact JSON without a line end, written whole so
// that everybody may read and only SYSTEM and Administrators may change it.
#pragma once

#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"

namespace tamrel::winclient {

inline constexpr std::string_view serviceOutcomeRestored = "restored";
inline constexpr std::string_view serviceOutcomeRecoveryFailed = "recovery_failed";

struct serviceReceipt {
  std::string RequestID{};
  std::string Action{};
  base::WallTime AcceptedAt{};
};

struct serviceCompletion {
  std::string RequestID{};
  std::string Action{"disconnect"};
  std::string Outcome{};
  base::WallTime CompletedAt{};

  bool operator==(const serviceCompletion&) const = default;
};

// UTC, RFC 3339, up to nine fraction digits (trailing zeros dropped), "Z".
std::string serviceUTCTime(base::WallTime time);

// {"request_id","action","accepted_at"} in that order.
std::string serviceReceiptJSON(const serviceReceipt& receipt);
// {"request_id","action","outcome","completed_at"} in that order.
std::string serviceCompletionJSON(const serviceCompletion& completion);

base::Error publishServiceReceipt(const std::string& path, const serviceReceipt& receipt);
base::Error publishServiceCompletion(const std::string& path, const serviceCompletion& completion);

// A completion record as its readers take it: exactly the four keys, all
// strings, a request ID that validServiceRequestID takes and that is not
// the nil UUID, the action "disconnect", the outcome one of the two words,
// the time RFC 3339 with any offset. Anything else fails.
base::Result<serviceCompletion> readServiceCompletion(std::string_view bytes);

}  // namespace tamrel::winclient
