#include <gtest/gtest.h>

#include "base/testsupport/scoped_environment.h"
#include "cmd/tamrel-winclient/account/member_commands.h"
#include "cmd/tamrel-winclient/account/tests/member_fixture.h"

namespace tamrel::winclient {
namespace {

using base::testsupport::ScopedEnvironment;
using nlohmann::json;
using testsupport::classifiedCode;
using testsupport::classifiedDetail;

TEST(ResolveCredentials, FallsBackToTheEnvironmentForABlankEmailAndAnEmptyPasswordOnly) {
  ScopedEnvironment email("TAMREL_MEMBER_EMAIL", " env@fake.test ");
  ScopedEnvironment password("TAMREL_MEMBER_PASSWORD", " env password ");
  const struct {
    const char* name;
    std::string email, password, wantEmail, wantPassword;
  } cases[] = {
      {"flags win, e-mail trimmed", " flag@fake.test\t", "flag pass", "flag@fake.test", "flag pass"},
      {"blank e-mail falls back", " \t", "flag pass", "env@fake.test", "flag pass"},
      {"empty password falls back", "flag@fake.test", "", "flag@fake.test", " env password "},
      {"a password of blanks is used", "flag@fake.test", "   ", "flag@fake.test", "   "},
  };
  for (const auto& c : cases) {
    memberCredentials got = resolveCredentials(c.email, c.password);
    EXPECT_EQ(got.Email, c.wantEmail) << c.name;
    EXPECT_EQ(got.Password, c.wantPassword) << c.name;
  }
}

using MemberCommandsTest = testsupport::MemberAccountTest;

TEST_F(MemberCommandsTest, LoginWithoutAnyEmailFailsBeforeARequest) {
  ScopedEnvironment email("TAMREL_MEMBER_EMAIL", std::nullopt);
  testpeers::ScriptMemberFlow(Fake(), member_);
  base::Error err = runLogin(BaseURL(), StateDir(), "  ", "long enough password", false, out_.get());
  EXPECT_EQ(classifiedCode(err), "member_auth_failed");
  EXPECT_NE(classifiedDetail(err).find("valid_email_required"), std::string::npos) << classifiedDetail(err);
  EXPECT_TRUE(Fake().Requests().empty());
  EXPECT_EQ(out_.Text(), "");

  EXPECT_EQ(classifiedCode(runLogin("", StateDir(), member_.email, "long enough password", false, out_.get())),
            "api_base_invalid");
}

TEST_F(MemberCommandsTest, LoginAndRegisterSaveTheSessionAndPrintIt) {
  ScopedEnvironment email("TAMREL_MEMBER_EMAIL", member_.email);
  testpeers::ScriptMemberFlow(Fake(), member_);
  ASSERT_FALSE(runLogin(BaseURL(), StateDir(), "", "long enough password", true, out_.get()));
  json printed = json::parse(out_.Text());
  EXPECT_EQ(printed["ok"], true);
  EXPECT_EQ(printed["data"]["signed_in"], true);
  EXPECT_EQ(printed["data"]["email"], member_.email);
  std::string issuedAt = printed["data"]["issued_at"];
  EXPECT_EQ(issuedAt.size(), 20u) << issuedAt << ": RFC 3339 to the second, in UTC";
  EXPECT_EQ(issuedAt.back(), 'Z');
  auto saved = LoadMemberSession(StateDir());
  ASSERT_TRUE(saved && *saved);
  EXPECT_EQ((*saved)->Token, member_.token);

  base::testsupport::CapturedFile text;
  ASSERT_FALSE(runRegister(BaseURL(), StateDir(), member_.email, "long enough password", false, text.get()));
  EXPECT_EQ(text.Text(), "signed in\n");
  EXPECT_EQ(RequestsFor(testpeers::fakeMemberRegisterPath).size(), 1u);
}

TEST_F(MemberCommandsTest, SignedInDataGivesTheIssueTimeToTheSecondInUTC) {
  MemberSession session{.Email = "a@b.c", .IssuedAt = base::FromUnixNanos(1798734929'750'000'000)};
  EXPECT_EQ(signedInData(session),
            json({{"signed_in", true}, {"email", "a@b.c"}, {"issued_at", "2026-12-31T16:35:29Z"}}));
}

TEST_F(MemberCommandsTest, LogoutRemovesTheSessionAndTellsTheControlPlaneOnlyWithABase) {
  testpeers::ScriptMemberFlow(Fake(), member_);
  SaveSession(SignedInSession());
  ASSERT_FALSE(runLogout(BaseURL(), StateDir(), true, out_.get()));
  EXPECT_EQ(json::parse(out_.Text()), json({{"ok", true}, {"data", {{"logged_out", true}, {"signed_in", false}}}}));
  EXPECT_EQ(RequestsFor(testpeers::fakeMemberLogoutPath).size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(SessionFile()));

  SaveSession(SignedInSession());
  base::testsupport::CapturedFile text;
  ASSERT_FALSE(runLogout("", StateDir(), false, text.get()));
  EXPECT_EQ(text.Text(), "signed out\n");
  EXPECT_FALSE(std::filesystem::exists(SessionFile()));
  EXPECT_EQ(RequestsFor(testpeers::fakeMemberLogoutPath).size(), 1u) << "no remote logout without a base";

  base::testsupport::CapturedFile nobody;
  ASSERT_FALSE(runLogout(BaseURL(), StateDir(), false, nobody.get()));
  EXPECT_EQ(nobody.Text(), "signed out\n");

  WriteSessionFile("{ damaged");
  base::testsupport::CapturedFile damaged;
  EXPECT_EQ(classifiedCode(runLogout(BaseURL(), StateDir(), false, damaged.get())), "internal_error");
  EXPECT_EQ(damaged.Text(), "");
  EXPECT_TRUE(std::filesystem::exists(SessionFile()));
}

}  // namespace
}  // namespace tamrel::winclient
