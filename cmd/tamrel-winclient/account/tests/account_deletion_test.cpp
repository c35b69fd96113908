#include "cmd/tamrel-winclient/account/account_deletion.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "cmd/tamrel-winclient/account/account_delete_command.h"
#include "cmd/tamrel-winclient/clientcore/tests/language_scope.h"
#include "cmd/tamrel-winclient/control/member_session.h"
#include "cmd/tamrel-winclient/control/tests/member_fixture.h"
#include "testpeers/http/fake_account_endpoints.h"

namespace tamrel::winclient {
namespace {

using nlohmann::json;
using testpeers::AccountDeletionRefusal;
using testpeers::EnvelopeReply;
using testpeers::fakeAccountDeletePath;
using testpeers::Reply;
using testsupport::classifiedCode;
using testsupport::classifiedDetail;

constexpr std::string_view kToken = "tok/en 1";

const std::string kConsequencesEn =
    "Delete account — please review the consequences:\n"
    "  • Deleted data cannot be recovered (account, device bindings and local session are removed).\n"
    "  • Records that must legally be retained are kept in minimal form.\n"
    "  • Cancel any auto-renewing subscription at your payment provider first (this deletion does not cancel "
    "billing).\n"
    "  • Open orders, refunds and disputes are settled before deletion.\n";
const std::string kFirstQuestionEn = "Continue? [y/N]: ";
const std::string kSecondQuestionEn = "Type \"DELETE\" to permanently delete your account: ";
const std::string kCancelledEn = "Cancelled. Nothing was deleted.\n";
const std::string kDeletedEn = "Account deleted. You have been signed out locally.\n";
const std::string kRequestedEn =
    "Deletion requested. Open items will be settled first; you have been signed out locally.\n";

using File = std::unique_ptr<std::FILE, decltype(&std::fclose)>;

File tempFileHolding(std::string_view content) {
  File file(std::tmpfile(), &std::fclose);
  EXPECT_NE(file, nullptr);
  std::fwrite(content.data(), 1, content.size(), file.get());
  std::rewind(file.get());
  return file;
}

std::string restOf(std::FILE* file) {
  std::string rest;
  for (int c = std::getc(file); c != EOF; c = std::getc(file)) rest.push_back(static_cast<char>(c));
  return rest;
}

// A signed-in member with a session of the fake's base, the input a user
// types and the output the command writes.
class AccountDeletionTest : public testsupport::MemberControlPlaneTest {
 protected:
  void SaveSession(std::string apiBase) const {
    ASSERT_FALSE(SaveMemberSession(StateDir(), MemberSession{.Token = std::string(kToken),
                                                             .Email = "a@b.c",
                                                             .APIBase = std::move(apiBase)}));
  }
  void SignIn() const { SaveSession(BaseURL()); }

  base::Error Run(std::string_view typed, bool wantJSON = false) {
    input_ = tempFileHolding(typed);
    output_ = tempFileHolding("");
    return runDeleteAccount(BaseURL(), StateDir(), wantJSON, input_.get(), output_.get());
  }
  std::string Output() const {
    std::rewind(output_.get());
    return restOf(output_.get());
  }
  // What the command left of the input unread.
  std::string Unread() const { return restOf(input_.get()); }

  std::vector<testpeers::RecordedRequest> DeleteRequests() {
    std::vector<testpeers::RecordedRequest> requests;
    for (testpeers::RecordedRequest& request : Fake().Requests()) {
      if (request.path == fakeAccountDeletePath) requests.push_back(std::move(request));
    }
    return requests;
  }
  bool SessionKept() const { return std::filesystem::exists(SessionFile()); }

 private:
  File input_{nullptr, &std::fclose};
  File output_{nullptr, &std::fclose};
};

TEST_F(AccountDeletionTest, AnswersThatConfirmBothQuestionsDeleteAndSignOut) {
  const std::vector<std::string> confirmations = {
      "y\nDELETE\n", "Y\nDELETE\n", "yes\nDELETE\n", "  YES \t\r\nDELETE\n", "y\n \tDELETE  \r\n",
      "y\nDELETE",  // the end of the input ends the last line
  };
  for (const std::string& typed : confirmations) {
    SCOPED_TRACE(testing::Message() << "typed " << json(typed).dump());
    SignIn();
    testpeers::ScriptAccountDeletion(Fake());
    const size_t before = DeleteRequests().size();
    ASSERT_FALSE(Run(typed));
    EXPECT_EQ(Output(), kConsequencesEn + kFirstQuestionEn + kSecondQuestionEn + kDeletedEn);
    EXPECT_EQ(DeleteRequests().size(), before + 1);
    EXPECT_FALSE(SessionKept());
  }
}

TEST_F(AccountDeletionTest, AnyOtherAnswerOrTheEndOfInputCancelsWithNothingSent) {
  struct Case {
    std::string typed;
    bool secondAsked;
  };
  const std::vector<Case> cases = {
      {"", false},
      {"\n", false},
      {"n\nDELETE\n", false},
      {"yes please\nDELETE\n", false},
      {"yy\nDELETE\n", false},
      {"y", true},
      {"y\n", true},
      {"y\ndelete\n", true},
      {"y\nDELETEx\n", true},
      {"y\nDELETE!\n", true},
      {"y\nDELETE now\n", true},
      {"y\n\nDELETE\n", true},
  };
  SignIn();
  testpeers::ScriptAccountDeletion(Fake());
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "typed " << json(c.typed).dump());
    EXPECT_FALSE(Run(c.typed)) << "a cancel is a success, exit code 0";
    EXPECT_EQ(Output(), kConsequencesEn + kFirstQuestionEn + (c.secondAsked ? kSecondQuestionEn : "") + kCancelledEn);
    EXPECT_TRUE(SessionKept());
  }
  EXPECT_TRUE(DeleteRequests().empty());
}

TEST_F(AccountDeletionTest, EachQuestionReadsOnlyItsOwnLine) {
  SignIn();
  testpeers::ScriptAccountDeletion(Fake());
  ASSERT_FALSE(Run("y\nDELETE\nmore\n"));
  EXPECT_EQ(Unread(), "more\n");
}

TEST_F(AccountDeletionTest, WithJSONNothingIsAskedAndOneEnvelopeIsWritten) {
  SignIn();
  testpeers::ScriptAccountDeletion(Fake());
  ASSERT_FALSE(Run("n\n", /*wantJSON=*/true));
  EXPECT_EQ(Output(), "{\"data\":{\"status\":\"deleted\"},\"ok\":true}\n");
  EXPECT_EQ(Unread(), "n\n");
  EXPECT_FALSE(SessionKept());

  SignIn();
  Fake().Script(fakeAccountDeletePath, AccountDeletionRefusal("open_orders_pending"));
  ASSERT_FALSE(Run("", /*wantJSON=*/true));
  EXPECT_EQ(Output(), "{\"data\":{\"status\":\"deletion_requested\"},\"ok\":true}\n");
}

TEST_F(AccountDeletionTest, SendsTheTokenAndBothAcknowledgements) {
  SignIn();
  testpeers::ScriptAccountDeletion(Fake());
  auto status = performAccountDeletion(BaseURL() + "/", StateDir());
  ASSERT_TRUE(status) << status.error().Message();
  EXPECT_EQ(*status, "deleted");

  auto requests = DeleteRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(json::parse(requests[0].body), json({{"acknowledge_irreversible", true}, {"confirm", true}}));
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer " + std::string(kToken));
  // The server library decodes the cookie value it records.
  EXPECT_EQ(requests[0].Header("Cookie"), "tamrel_member_session=" + std::string(kToken));
}

// What the control plane answers decides the outcome; the session file
// goes only when the deletion was accepted.
TEST_F(AccountDeletionTest, TheReplyDecidesTheStatusAndWhetherTheSessionGoes) {
  struct Case {
    std::string name;
    Reply reply;
    std::string status;  // empty when it fails
    std::string code;
    std::string detail = "";
  };
  const std::vector<Case> cases = {
      {"ok without data", EnvelopeReply(true), "deleted", ""},
      {"ok with a blank status", EnvelopeReply(true, {{"status", ""}}), "deleted", ""},
      {"ok with a status that is no text", EnvelopeReply(true, {{"status", 7}}), "deleted", ""},
      {"ok with another status", EnvelopeReply(true, {{"status", "scheduled"}}), "scheduled", ""},
      {"open items pending", AccountDeletionRefusal("open_orders_pending"), "deletion_requested", ""},
      {"endpoint missing", testpeers::MissingEndpointReply(), "", "account_deletion_unavailable"},
      {"not an envelope", Reply{.body = "<html>ok</html>"}, "", "account_deletion_unavailable"},
      {"refused without a reason", EnvelopeReply(false), "", "account_deletion_unavailable"},
      {"http_404", AccountDeletionRefusal("http_404"), "", "account_deletion_unavailable"},
      {"not_found", AccountDeletionRefusal("not_found"), "", "account_deletion_unavailable"},
      {"unknown_route", AccountDeletionRefusal("unknown_route"), "", "account_deletion_unavailable"},
      {"session expired", AccountDeletionRefusal("member_login_required"), "", "member_auth_failed",
       "会员鉴权失败：member_login_required"},
      {"other refusal", AccountDeletionRefusal("deletion_locked"), "", "member_auth_failed",
       "会员鉴权失败：deletion_locked"},
      {"connection dropped", Reply{.drop = Reply::Drop::beforeReply}, "", "member_auth_failed",
       "会员鉴权失败：network_unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignIn();
    Fake().Script(fakeAccountDeletePath, c.reply);
    auto status = performAccountDeletion(BaseURL(), StateDir());
    if (c.status.empty()) {
      ASSERT_FALSE(status);
      EXPECT_EQ(classifiedCode(status.error()), c.code);
      if (!c.detail.empty()) {
        EXPECT_EQ(classifiedDetail(status.error()), c.detail);
      }
      EXPECT_TRUE(SessionKept()) << "the user can retry";
    } else {
      ASSERT_TRUE(status) << status.error().Message();
      EXPECT_EQ(*status, c.status);
      EXPECT_FALSE(SessionKept());
    }
  }
}

TEST_F(AccountDeletionTest, TheCommandTellsARequestedDeletionApart) {
  const std::vector<std::pair<Reply, std::string>> cases = {
      {AccountDeletionRefusal("open_orders_pending"), kRequestedEn},
      {EnvelopeReply(true, {{"status", "deletion_requested"}}), kRequestedEn},
      {EnvelopeReply(true, {{"status", "scheduled"}}), kDeletedEn},
  };
  for (const auto& [reply, outcome] : cases) {
    SCOPED_TRACE(reply.body);
    SignIn();
    Fake().Script(fakeAccountDeletePath, reply);
    ASSERT_FALSE(Run("y\nDELETE\n"));
    EXPECT_EQ(Output(), kConsequencesEn + kFirstQuestionEn + kSecondQuestionEn + outcome);
    EXPECT_FALSE(SessionKept());
  }
}

TEST_F(AccountDeletionTest, AnUnavailableEndpointKeepsTheSessionAndSaysSo) {
  SignIn();
  Fake().Script(fakeAccountDeletePath, Reply{.body = "not json"});
  base::Error err = Run("y\nDELETE\n");
  const classifiedError* classified = FindClassified(err);
  ASSERT_NE(classified, nullptr) << err.Message();
  EXPECT_EQ(classified->Kind, guiFailAuth);
  EXPECT_EQ(classified->Code, "account_deletion_unavailable");
  EXPECT_EQ(classified->En,
            "Account deletion is temporarily unavailable. Please try again later or contact support from the "
            "Privacy & account choices page.");
  EXPECT_EQ(classified->Zh, "帳戶刪除暫不可用。請稍後重試，或從「隱私與帳號選擇」頁聯絡客服。");
  EXPECT_EQ(classified->Detail,
            "删除口不可用（端点缺失或响应不可解析）：见 docs/legal/TAMREL-SERVER-ACCOUNT-DELETE-GAP-20261205.md");
  EXPECT_EQ(Output(), kConsequencesEn + kFirstQuestionEn + kSecondQuestionEn);
  EXPECT_TRUE(SessionKept());
}

TEST_F(AccountDeletionTest, ASessionOfAnotherBaseIsNeverSent) {
  SaveSession("https://other.example.test");
  testpeers::ScriptAccountDeletion(Fake());

  auto status = performAccountDeletion(BaseURL(), StateDir());
  ASSERT_FALSE(status);
  EXPECT_EQ(classifiedDetail(status.error()), "会员鉴权失败：member_login_required");

  base::Error err = Run("y\nDELETE\n");
  EXPECT_EQ(classifiedDetail(err), "会员鉴权失败：member_login_required");
  EXPECT_EQ(Output(), kConsequencesEn + kFirstQuestionEn + kSecondQuestionEn) << "refused after the questions";

  EXPECT_TRUE(DeleteRequests().empty());
  EXPECT_TRUE(SessionKept());
}

TEST_F(AccountDeletionTest, NoUsableSessionFailsBeforeAnythingIsAsked) {
  struct Case {
    std::string name;
    std::string sessionFile;  // none written when empty
    std::string code;
  };
  const std::vector<Case> cases = {
      {"nobody signed in", "", "member_auth_failed"},
      {"a file without a token", R"({"email":"a@b.c"})", "member_auth_failed"},
      {"a damaged file", "{not json", "internal_error"},
  };
  testpeers::ScriptAccountDeletion(Fake());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(StateDir());
    if (!c.sessionFile.empty()) WriteSessionFile(c.sessionFile);
    for (bool wantJSON : {false, true}) {
      EXPECT_EQ(classifiedCode(Run("y\nDELETE\n", wantJSON)), c.code);
      EXPECT_EQ(Output(), "");
      EXPECT_EQ(Unread(), "y\nDELETE\n");
    }
    auto status = performAccountDeletion(BaseURL(), StateDir());
    ASSERT_FALSE(status);
    EXPECT_EQ(classifiedCode(status.error()), c.code);
  }
  EXPECT_TRUE(DeleteRequests().empty());
}

TEST_F(AccountDeletionTest, ABlankBaseIsRefusedAndTheSessionStays) {
  SignIn();
  auto status = performAccountDeletion("  ", StateDir());
  ASSERT_FALSE(status);
  EXPECT_EQ(classifiedCode(status.error()), "api_base_invalid");
  EXPECT_TRUE(SessionKept());
}

TEST_F(AccountDeletionTest, AFailedWriteEndsTheCommandBeforeAnythingIsSent) {
  SignIn();
  testpeers::ScriptAccountDeletion(Fake());
  File full(std::fopen("/dev/full", "w"), &std::fclose);
  ASSERT_NE(full, nullptr);
  File input = tempFileHolding("y\nDELETE\n");
  base::Error err = runDeleteAccount(BaseURL(), StateDir(), false, input.get(), full.get());
  EXPECT_EQ(classifiedCode(err), "internal_error");
  EXPECT_NE(classifiedDetail(err).find("No space left on device"), std::string::npos) << classifiedDetail(err);
  EXPECT_TRUE(DeleteRequests().empty());
  EXPECT_TRUE(SessionKept());
}

TEST_F(AccountDeletionTest, TraditionalChineseTextsThroughout) {
  testsupport::LanguageScope chinese("zh-Hant");
  const std::string consequences =
      "刪除帳戶——請先閱讀後果：\n"
      "  • 刪除後資料無法復原（帳戶、設備綁定與本地會話會被移除）。\n"
      "  • 依法或財務義務須留存的記錄會以最小化形式保留。\n"
      "  • 訂閱自動續費請先在付款管道取消（取消續費不影響本刪除）。\n"
      "  • 未完成的訂單/退款/爭議會先結清再刪除。\n";
  const std::string questions = consequences + "繼續？[y/N]：" + "鍵入 \"DELETE\" 以永久刪除您的帳戶：";
  SignIn();
  testpeers::ScriptAccountDeletion(Fake());

  ASSERT_FALSE(Run("y\nno\n"));
  EXPECT_EQ(Output(), questions + "已取消，未刪除任何資料。\n");
  ASSERT_FALSE(Run("y\nDELETE\n"));
  EXPECT_EQ(Output(), questions + "帳戶已刪除，本地已登出。\n");
  SignIn();
  Fake().Script(fakeAccountDeletePath, AccountDeletionRefusal("open_orders_pending"));
  ASSERT_FALSE(Run("y\nDELETE\n"));
  EXPECT_EQ(Output(), questions + "刪除申請已受理。未完成項目將先結清；本地已登出。\n");
}

TEST(DeleteAccountConsequences, FiveLinesEachEndedByALineFeedInBothLanguages) {
  for (std::string_view flag : {"en", "zh-Hant"}) {
    SCOPED_TRACE(flag);
    testsupport::LanguageScope language(flag);
    const std::string text = deleteAccountConsequencesText();
    ASSERT_TRUE(text.ends_with('\n'));
    EXPECT_EQ(base::SplitAll(text, '\n').size(), 6u);
  }
  testsupport::LanguageScope english("en");
  EXPECT_EQ(deleteAccountConsequencesText(), kConsequencesEn);
}

}  // namespace
}  // namespace tamrel::winclient
