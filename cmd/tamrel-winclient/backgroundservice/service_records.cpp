#include "cmd/tamrel-winclient/backgroundservice/service_records.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "cmd/tamrel-winclient/backgroundservice/request_files.h"
#include "cmd/tamrel-winclient/control/member_session_time.h"
#include "cmd/tamrel-winclient/service/ipc_publish.h"
#include "cmd/tamrel-winclient/session/run_state_time.h"

namespace tamrel::winclient {

namespace {

constexpr std::string_view nilRequestID = "00000000-0000-0000-0000-000000000000";

// Compact, and never throwing: a text that is no UTF-8 is written with
// replacement characters rather than failing the answer.
std::string compactJSON(const nlohmann::ordered_json& document) {
  return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

base::Error invalidCompletion(std::string_view why) {
  return base::Errorf("invalid service completion record: {}", why);
}

std::optional<std::string> stringMember(const nlohmann::json& document, const char* key) {
  auto found = document.find(key);
  if (found == document.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

std::string serviceUTCTime(base::WallTime time) { return formatIssuedAt(time); }

std::string serviceReceiptJSON(const serviceReceipt& receipt) {
  return compactJSON({
      {"request_id", receipt.RequestID},
      {"action", receipt.Action},
      {"accepted_at", serviceUTCTime(receipt.AcceptedAt)},
  });
}

std::string serviceCompletionJSON(const serviceCompletion& completion) {
  return compactJSON({
      {"request_id", completion.RequestID},
      {"action", completion.Action},
      {"outcome", completion.Outcome},
      {"completed_at", serviceUTCTime(completion.CompletedAt)},
  });
}

base::Error publishServiceReceipt(const std::string& path, const serviceReceipt& receipt) {
  return publishIPCReadOnly(path, serviceReceiptJSON(receipt));
}

base::Error publishServiceCompletion(const std::string& path, const serviceCompletion& completion) {
  return publishIPCReadOnly(path, serviceCompletionJSON(completion));
}

base::Result<serviceCompletion> readServiceCompletion(std::string_view bytes) {
  const nlohmann::json document = nlohmann::json::parse(bytes, nullptr, false);
  if (!document.is_object()) return base::Fail(invalidCompletion("not a JSON object"));
  if (document.size() != 4) return base::Fail(invalidCompletion("not exactly four members"));
  std::optional<std::string> requestID = stringMember(document, "request_id");
  std::optional<std::string> action = stringMember(document, "action");
  std::optional<std::string> outcome = stringMember(document, "outcome");
  std::optional<std::string> completedAt = stringMember(document, "completed_at");
  if (!requestID || !action || !outcome || !completedAt) {
    return base::Fail(invalidCompletion("a member is missing or no string"));
  }
  // The front end waits for the answer to an ID it wrote, which is never nil.
  if (!validServiceRequestID(*requestID) || *requestID == nilRequestID) {
    return base::Fail(invalidCompletion("request_id is no request ID"));
  }
  if (*action != serviceActionDisconnect) return base::Fail(invalidCompletion("action is not disconnect"));
  if (*outcome != serviceOutcomeRestored && *outcome != serviceOutcomeRecoveryFailed) {
    return base::Fail(invalidCompletion("outcome is neither restored nor recovery_failed"));
  }
  std::optional<base::WallTime> time = parseWinStateTime(*completedAt);
  if (!time) return base::Fail(invalidCompletion("completed_at is not an RFC 3339 time"));
  return serviceCompletion{std::move(*requestID), std::move(*action), std::move(*outcome), *time};
}

}  // namespace tamrel::winclient
