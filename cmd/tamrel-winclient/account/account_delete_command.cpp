#include "cmd/tamrel-winclient/account/account_delete_command.h"

#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "cmd/tamrel-winclient/account/account_deletion.h"
#include "cmd/tamrel-winclient/account/command_output.h"
#include "cmd/tamrel-winclient/clientcore/fail_makers.h"
#include "cmd/tamrel-winclient/clientcore/language.h"
#include "cmd/tamrel-winclient/clientcore/output.h"
#include "cmd/tamrel-winclient/control/member_session.h"

namespace tamrel::winclient {

namespace {

std::string firstQuestionText() { return langIsTraditionalChinese() ? "繼續？[y/N]：" : "Continue? [y/N]: "; }

std::string secondQuestionText() {
  if (langIsTraditionalChinese()) return fmt::format("鍵入 \"{}\" 以永久刪除您的帳戶：", deleteAccountConfirmWord);
  return fmt::format("Type \"{}\" to permanently delete your account: ", deleteAccountConfirmWord);
}

std::string cancelledText() {
  return langIsTraditionalChinese() ? "已取消，未刪除任何資料。\n" : "Cancelled. Nothing was deleted.\n";
}

std::string outcomeText(std::string_view status) {
  if (status == accountDeletionRequested) {
    return langIsTraditionalChinese()
               ? "刪除申請已受理。未完成項目將先結清；本地已登出。\n"
               : "Deletion requested. Open items will be settled first; you have been signed out locally.\n";
  }
  return langIsTraditionalChinese() ? "帳戶已刪除，本地已登出。\n"
                                    : "Account deleted. You have been signed out locally.\n";
}

// Each write is flushed, so a question is on the screen before its answer
// is waited for.
base::Error writeText(std::FILE* out, std::string_view text) { return asInternalFailure(writeOutput(out, text)); }

// One line with its line feed, or what came before the end of the input;
// a read failure ends the line the same way.
std::string readLine(std::FILE* in) {
  std::string line;
  for (int c = std::getc(in); c != EOF; c = std::getc(in)) {
    line.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return line;
}

// Asks both questions; true only when both answers confirm. When false, the
// cancellation has been written already.
base::Result<bool> confirmDeletion(std::FILE* in, std::FILE* out) {
  if (base::Error err = writeText(out, deleteAccountConsequencesText() + firstQuestionText())) return base::Fail(err);
  const std::string first = base::AsciiLower(base::TrimSpace(readLine(in)));
  if (first != "y" && first != "yes") {
    if (base::Error err = writeText(out, cancelledText())) return base::Fail(err);
    return false;
  }
  if (base::Error err = writeText(out, secondQuestionText())) return base::Fail(err);
  if (base::TrimSpace(readLine(in)) != deleteAccountConfirmWord) {
    if (base::Error err = writeText(out, cancelledText())) return base::Fail(err);
    return false;
  }
  return true;
}

}  // namespace

base::Error runDeleteAccount(std::string_view apiBase, std::string_view stateDir, bool wantJSON, std::FILE* in,
                             std::FILE* out) {
  auto session = LoadMemberSession(stateDir);
  if (!session) return failInternal(session.error().Message()).AsError();
  if (!*session) return failMemberAuth("member_login_required").AsError();

  if (!wantJSON) {
    auto confirmed = confirmDeletion(in, out);
    if (!confirmed) return confirmed.error();
    if (!*confirmed) return {};
  }

  auto status = performAccountDeletion(apiBase, stateDir);
  if (!status) return status.error();
  if (wantJSON) {
    emitJSON(out, nlohmann::json{{"status", *status}});
    return {};
  }
  return writeText(out, outcomeText(*status));
}

}  // namespace tamrel::winclient
