#include "cmd/tamrel-winclient/control/member_credentials.h"

#include <gtest/gtest.h>

#include <string>

#include "cmd/tamrel-winclient/control/tests/member_fixture.h"

namespace tamrel::winclient {
namespace {

using testsupport::classifiedCode;
using testsupport::classifiedDetail;

TEST(LooksLikeEmail, WantsOneAtSignBeforeADottedDomainAndNoBlankInside) {
  struct Case {
    std::string text;
    bool looksLike;
  } cases[] = {
      {"a@b.c", true},
      {"  first.last@example.com \t", true},
      {"a@b.c.d", true},
      {"", false},
      {"   ", false},
      {"ab.c", false},
      {"@b.c", false},
      {"a@@b.c", false},
      {"a@b@c.d", false},
      {"a@bc", false},
      {"a@.bc", false},
      {"a@bc.", false},
      {"a b@c.d", false},
      {"a@c.d\tx", false},
      {"a@c.\rd", false},
      {"a@c\n.d", false},
  };
  for (const Case& c : cases) EXPECT_EQ(looksLikeEmail(c.text), c.looksLike) << testing::PrintToString(c.text);
}

TEST(ValidateCredentials, ChecksTheEmailFirstThenThePasswordInBytes) {
  struct Case {
    std::string email;
    std::string password;
    std::string code;  // "" for none
    std::string reason;
  } cases[] = {
      {"a@b.c", "1234567", "member_auth_failed", "email_and_password_required"},
      {"a@b.c", "12345678", "", ""},
      {"a@b.c", "\xE5\xAF\x86\xE7\xA2\xBC\xE5\xAD\x97", "", ""},  // three Chinese characters, 9 bytes
      {"a@b.c", "\xE5\xAF\x86\xE7\xA2", "member_auth_failed", "email_and_password_required"},
      {"not-an-email", "12345678", "member_auth_failed", "valid_email_required"},
      {"not-an-email", "", "member_auth_failed", "valid_email_required"},
  };
  for (const Case& c : cases) {
    base::Error err = validateCredentials(c.email, c.password);
    EXPECT_EQ(classifiedCode(err), c.code) << c.email << " / " << c.password.size() << " bytes";
    if (!c.reason.empty()) {
      EXPECT_EQ(classifiedDetail(err), "会员鉴权失败：" + c.reason);
    }
  }
}

TEST(ValidateCredentials, ShowsThePasswordRuleToTheUser) {
  base::Error shortPassword = validateCredentials("a@b.c", "short");
  const classifiedError* classified = FindClassified(shortPassword);
  ASSERT_NE(classified, nullptr);
  EXPECT_EQ(classified->En, "Password must be at least 8 characters.");
  EXPECT_EQ(classified->Zh, "密碼至少需要 8 個字元。");
  base::Error badEmail = validateCredentials("nope", "long enough");
  classified = FindClassified(badEmail);
  ASSERT_NE(classified, nullptr);
  EXPECT_EQ(classified->En, "Enter a valid email address.");
}

}  // namespace
}  // namespace tamrel::winclient
