#include "cmd/tamrel-winclient/account/account_deletion.h"

#include <array>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "cmd/tamrel-winclient/clientcore/api_base.h"
#include "cmd/tamrel-winclient/clientcore/classified_error.h"
#include "cmd/tamrel-winclient/clientcore/fail_makers.h"
#include "cmd/tamrel-winclient/clientcore/language.h"
#include "cmd/tamrel-winclient/control/member_session.h"
#include "cmd/tamrel-winclient/control/member_sign_in.h"

namespace tamrel::winclient {

namespace {

constexpr std::string_view kOpenOrdersPending = "open_orders_pending";
constexpr std::string_view kMemberLoginRequired = "member_login_required";

// The reasons of a control plane that predates the endpoint, or of a reply
// that could not be read: there is nothing the member can change, so they
// get the same "try later" answer.
constexpr std::array<std::string_view, 5> kUnavailableReasons = {"http_404", "not_found", "unknown_route",
                                                                 "request_failed", "invalid_response"};

bool isUnavailableReason(std::string_view reason) {
  for (std::string_view unavailable : kUnavailableReasons) {
    if (reason == unavailable) return true;
  }
  return false;
}

}  // namespace

base::Error accountDeletionUnavailableError() {
  return classifiedError{.Kind = guiFailAuth,
                         .Code = "account_deletion_unavailable",
                         .Detail = "删除口不可用（端点缺失或响应不可解析）：见 "
                                   "docs/legal/TAMREL-SERVER-ACCOUNT-DELETE-GAP-20261205.md",
                         .En = "Account deletion is temporarily unavailable. Please try again later or contact "
                               "support from the Privacy & account choices page.",
                         .Zh = "帳戶刪除暫不可用。請稍後重試，或從「隱私與帳號選擇」頁聯絡客服。"}
      .AsError();
}

std::string deleteAccountConsequencesText() {
  if (langIsTraditionalChinese()) {
    return "刪除帳戶——請先閱讀後果：\n"
           "  • 刪除後資料無法復原（帳戶、設備綁定與本地會話會被移除）。\n"
           "  • 依法或財務義務須留存的記錄會以最小化形式保留。\n"
           "  • 訂閱自動續費請先在付款管道取消（取消續費不影響本刪除）。\n"
           "  • 未完成的訂單/退款/爭議會先結清再刪除。\n";
  }
  return "Delete account — please review the consequences:\n"
         "  • Deleted data cannot be recovered (account, device bindings and local session are removed).\n"
         "  • Records that must legally be retained are kept in minimal form.\n"
         "  • Cancel any auto-renewing subscription at your payment provider first (this deletion does not "
         "cancel billing).\n"
         "  • Open orders, refunds and disputes are settled before deletion.\n";
}

base::Result<DeleteAccountResult> DeleteAccount(const MemberAuthClient& client, std::string_view token) {
  auto reply = client.authPost(memberAccountDeletePath, token,
                               nlohmann::json{{"acknowledge_irreversible", true}, {"confirm", true}});
  if (!reply) return base::Fail(reply.error());

  if (reply->OK) {
    if (auto status = reply->Data.find("status"); status != reply->Data.end() && status->is_string()) {
      if (std::string word = status->get<std::string>(); !word.empty()) return DeleteAccountResult{std::move(word)};
    }
    return DeleteAccountResult{std::string(accountDeletionDeleted)};
  }
  if (isUnavailableReason(reply->DeniedReason)) return base::Fail(accountDeletionUnavailableError());
  if (reply->DeniedReason == kOpenOrdersPending) return DeleteAccountResult{std::string(accountDeletionRequested)};
  return base::Fail(failMemberAuth(reply->DeniedReason).AsError());
}

base::Result<std::string> performAccountDeletion(std::string_view apiBase, std::string_view stateDir) {
  auto session = LoadMemberSession(stateDir);
  if (!session) return base::Fail(failInternal(session.error().Message()).AsError());
  if (!*session) return base::Fail(failMemberAuth(kMemberLoginRequired).AsError());

  auto client = NewMemberAuthClient(apiBase, winclientAppVersion);
  if (!client) return base::Fail(client.error());
  // A token only ever goes back to the control plane that issued it.
  if (!sameAPIBase((*session)->APIBase, apiBase)) return base::Fail(failMemberAuth(kMemberLoginRequired).AsError());

  auto deleted = DeleteAccount(*client, (*session)->Token);
  if (!deleted) return base::Fail(deleted.error());
  // The account is already gone at the control plane; a failure here
  // leaves only the local sign-out undone.
  if (base::Error err = DeleteMemberSession(stateDir)) return base::Fail(failInternal(err.Message()).AsError());
  return std::move(deleted->Status);
}

}  // namespace tamrel::winclient
