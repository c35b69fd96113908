#include "cmd/tamrel-winclient/control/member_auth.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "cmd/tamrel-winclient/control/member_sign_in.h"
#include "cmd/tamrel-winclient/control/tests/member_fixture.h"
#include "http/tests/fake_transport.h"

namespace tamrel::winclient {
namespace {

using nlohmann::json;
using testpeers::EnvelopeReply;
using testpeers::Reply;
using testsupport::classifiedCode;
using testsupport::classifiedDetail;
using testsupport::ReadFileText;

const std::string kLogin(memberLoginPath);
const std::string kRegister(memberRegisterPath);
const std::string kLogout(memberLogoutPath);

Reply withCookies(Reply reply, std::vector<std::string> setCookies) {
  for (std::string& value : setCookies) reply.headers.emplace_back("Set-Cookie", std::move(value));
  return reply;
}

Reply signedInReply(const std::string& token) {
  return withCookies(EnvelopeReply(true, {{"member", {{"email", "a@b.c"}}}}),
                     {"tamrel_member_session=" + token + "; Path=/; HttpOnly; Secure"});
}

// The exact request bytes, seen by a transport that answers from a list.
TEST(MemberAuthPost, SendsTheTokenAsBearerAndEncodedCookieAndJoinsEverySetCookie) {
  auto transport = std::make_shared<http::testsupport::ListTransport>();
  transport->Add(200, {{"Set-Cookie", "a=1; Path=/"}, {"Content-Type", "application/json"}, {"set-cookie", "b=2"}},
                 R"({"OK": false, "Data": {"n": 1.5}, "Error": "nope"})");
  MemberAuthClient client("https://cp.example.test/base", newControlPlaneHTTPClient({.transport = transport}),
                          "app-version");
  auto reply = client.authPost("/p", "tok/en \xE4\xBC\x9A", json{{"z", 1}, {"a", "x"}});
  ASSERT_TRUE(reply) << reply.error().Message();
  EXPECT_FALSE(reply->OK);
  EXPECT_EQ(reply->DeniedReason, "nope");
  EXPECT_EQ(reply->SetCookie, "a=1; Path=/, b=2");
  EXPECT_EQ(reply->Data, json({{"n", 1.5}}));

  ASSERT_EQ(transport->requests.size(), 1u);
  const http::Request& sent = transport->requests[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.url, "https://cp.example.test/base/p");
  EXPECT_EQ(sent.body, R"({"a":"x","z":1})");
  EXPECT_EQ(sent.headers, (std::vector<http::Header>{
                              {"Accept", "application/json"},
                              {"Content-Type", "application/json"},
                              {"Authorization", "Bearer tok/en \xE4\xBC\x9A"},
                              {"Cookie", "tamrel_member_session=tok%2Fen%20%E4%BC%9A"},
                          }));
}

class MemberSignInTest : public testsupport::MemberControlPlaneTest {};

TEST_F(MemberSignInTest, LoginSavesTheCookieTokenProtectedAndSendsOnlyTheCredentials) {
  Fake().Script(kLogin, signedInReply("tok%2Fen"));
  const base::WallTime before = base::RealClock().WallNow();
  auto session = signInMember(BaseURL() + "/", StateDir(), "  a@b.c ", "pass word 1", false);
  ASSERT_TRUE(session) << session.error().Message();
  EXPECT_EQ(session->Token, "tok/en");
  EXPECT_EQ(session->Email, "a@b.c");
  EXPECT_EQ(session->APIBase, BaseURL());
  EXPECT_GE(session->IssuedAt, before);
  EXPECT_LE(session->IssuedAt, base::RealClock().WallNow());

  const std::string file = ReadFileText(SessionFile());
  json document = json::parse(file);
  EXPECT_TRUE(document.contains("token_dpapi_v1"));
  EXPECT_FALSE(document.contains("token"));
  EXPECT_EQ(file.find("tok/en"), std::string::npos);
  auto loaded = LoadMemberSession(StateDir());
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->Token, "tok/en");
  EXPECT_EQ((*loaded)->APIBase, BaseURL());

  auto requests = Fake().Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, kLogin);
  EXPECT_EQ(requests[0].body, R"({"email":"a@b.c","password":"pass word 1"})");
  EXPECT_EQ(requests[0].Header("Accept"), "application/json");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
  EXPECT_FALSE(requests[0].Header("Authorization"));
  EXPECT_FALSE(requests[0].Header("Cookie"));
}

TEST_F(MemberSignInTest, RegistrationGoesToItsOwnPath) {
  Fake().Script(kRegister, signedInReply("new-member"));
  auto session = signInMember(BaseURL(), StateDir(), "a@b.c", "12345678", true);
  ASSERT_TRUE(session) << session.error().Message();
  EXPECT_EQ(session->Token, "new-member");
  auto requests = Fake().Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, kRegister);
}

TEST_F(MemberSignInTest, CredentialsNeverGoToABaseThatIsNotHTTPS) {
  auto plain = Fake().AddOrigin(testpeers::Scheme::http);
  ASSERT_TRUE(plain) << plain.error().Message();
  (*plain)->Script(kLogin, signedInReply("leaked"));
  struct Case {
    std::string base;
    std::string email;
    std::string password;
    std::string detail;
  } cases[] = {
      {(*plain)->BaseURL(), "a@b.c", "12345678", "控制面 URL 无效 issue=invalid_scheme"},
      {"", "a@b.c", "12345678", "控制面 URL 无效 issue=empty"},
      {"   ", "a@b.c", "12345678", "控制面 URL 无效 issue=empty"},
      {"ftp://127.0.0.1", "a@b.c", "12345678", "控制面 URL 无效 issue=invalid_scheme"},
      {BaseURL(), "a@b.c", "short", "会员鉴权失败：email_and_password_required"},
      {BaseURL(), "no-at-sign", "12345678", "会员鉴权失败：valid_email_required"},
  };
  for (const Case& c : cases) {
    auto session = signInMember(c.base, StateDir(), c.email, c.password, false);
    ASSERT_FALSE(session) << c.base;
    EXPECT_EQ(classifiedDetail(session.error()), c.detail) << c.base;
  }
  EXPECT_TRUE((*plain)->Requests().empty());
  EXPECT_TRUE(Fake().Requests().empty());
  EXPECT_FALSE(std::filesystem::exists(SessionFile()));
}

TEST_F(MemberSignInTest, ARefusedOrUnreadableReplyNamesItsReasonAndSavesNothing) {
  struct Case {
    std::string name;
    Reply reply;
    std::string reason;
  } cases[] = {
      {"denied_reason wins over error", EnvelopeReply(false, {{"denied_reason", "invalid_credentials"}}, "other"),
       "invalid_credentials"},
      {"error without denied_reason", EnvelopeReply(false, {{"denied_reason", ""}}, "member_already_exists"),
       "member_already_exists"},
      {"a reason that is no text", EnvelopeReply(false, {{"denied_reason", 7}}, "rate_limited"), "rate_limited"},
      {"no reason at all", EnvelopeReply(false), "request_failed"},
      {"not an envelope", Reply{.status = 502, .body = "<html>bad gateway</html>"}, "invalid_response"},
      {"a cookie without ok",
       withCookies(Reply{.body = "not json"}, {"tamrel_member_session=tok"}), "invalid_response"},
      {"ok without the session cookie", withCookies(EnvelopeReply(true, {{"token", "in-data"}}), {"other=x"}),
       "session_token_missing"},
      {"ok with an emptied session cookie",
       withCookies(EnvelopeReply(true), {"tamrel_member_session=; Max-Age=0", "tamrel_member_session=later"}),
       "session_token_missing"},
      {"a status code is not looked at", withCookies(EnvelopeReply(false, nullptr, "invalid_credentials"), {}),
       "invalid_credentials"},
  };
  for (Case& c : cases) {
    Fake().Script(kLogin, c.reply);
    auto session = signInMember(BaseURL(), StateDir(), "a@b.c", "12345678", false);
    ASSERT_FALSE(session) << c.name;
    EXPECT_EQ(classifiedCode(session.error()), "member_auth_failed") << c.name;
    EXPECT_EQ(classifiedDetail(session.error()), "会员鉴权失败：" + c.reason) << c.name;
    EXPECT_FALSE(std::filesystem::exists(SessionFile())) << c.name;
  }
}

TEST_F(MemberSignInTest, TheTokenComesFromTheRightCookieAmongSeveralHeaders) {
  Fake().Script(kLogin, withCookies(EnvelopeReply(true, {{"token", "from-data"}}),
                                    {"csrf=abc; Path=/", "tamrel_member_session=ab%0D%0Acd; Expires=Wed, 21 Oct 2026 "
                                                         "07:28:00 GMT; Path=/",
                                     "tamrel_member_session=second"}));
  auto session = signInMember(BaseURL(), StateDir(), "a@b.c", "12345678", false);
  ASSERT_TRUE(session) << session.error().Message();
  // The decoded CR LF would split every later request's headers.
  EXPECT_EQ(session->Token, "ab%0D%0Acd");
}

TEST_F(MemberSignInTest, AnUnreachableControlPlaneIsNetworkUnavailable) {
  auto resetting = Fake().Resetting();
  ASSERT_TRUE(resetting) << resetting.error().Message();
  std::string base = (*resetting)->BaseURL();
  base.replace(0, 4, "https");
  Fake().Script(kLogin, Reply{.body = std::string(64, 'x'), .drop = Reply::Drop::midBody});
  for (const std::string& target : {base, BaseURL()}) {
    auto session = signInMember(target, StateDir(), "a@b.c", "12345678", false);
    ASSERT_FALSE(session) << target;
    EXPECT_EQ(classifiedDetail(session.error()), "会员鉴权失败：network_unavailable") << target;
    const classifiedError* classified = FindClassified(session.error());
    ASSERT_NE(classified, nullptr);
    EXPECT_EQ(classified->En, "Network unavailable, please retry.");
  }
  EXPECT_FALSE(std::filesystem::exists(SessionFile()));
}

TEST_F(MemberSignInTest, ARedirectToAnotherOriginIsNotFollowed) {
  auto other = Fake().AddOrigin(testpeers::Scheme::https);
  ASSERT_TRUE(other) << other.error().Message();
  (*other)->Script(kLogin, signedInReply("elsewhere"));
  Fake().Script(kLogin, Reply{.redirectTo = (*other)->BaseURL() + kLogin});
  auto session = signInMember(BaseURL(), StateDir(), "a@b.c", "12345678", false);
  ASSERT_FALSE(session);
  EXPECT_EQ(classifiedDetail(session.error()), "会员鉴权失败：invalid_response");
  EXPECT_TRUE((*other)->Requests().empty()) << "the credentials went to another origin";
}

TEST_F(MemberSignInTest, ASaveFailureIsAnInternalError) {
  Fake().Script(kLogin, signedInReply("tok"));
  testsupport::WriteFileText(Root() / "file", "");
  auto session = signInMember(BaseURL(), (Root() / "file").string(), "a@b.c", "12345678", false);
  ASSERT_FALSE(session);
  EXPECT_EQ(classifiedCode(session.error()), "internal_error");
  EXPECT_TRUE(classifiedDetail(session.error()).starts_with("tamrel/winclient: 创建状态目录失败: "))
      << classifiedDetail(session.error());
}

class MemberSignOutTest : public testsupport::MemberControlPlaneTest {
 protected:
  void SaveSession(const std::string& token, const std::string& base) const {
    ASSERT_FALSE(SaveMemberSession(StateDir(), {.Token = token, .Email = "a@b.c", .APIBase = base}));
  }
};

TEST_F(MemberSignOutTest, LogsOutWithTheTokenAsBearerAndCookieThenRemovesTheFile) {
  SaveSession("tok/en 1", BaseURL());
  Fake().Script(kLogout, EnvelopeReply(false, nullptr, "session_expired"));
  ASSERT_FALSE(signOutMember(BaseURL() + "/", StateDir()));
  EXPECT_FALSE(std::filesystem::exists(SessionFile()));
  auto requests = Fake().Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, kLogout);
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer tok/en 1");
  // The test server percent-decodes header values as it records them; the
  // bytes on the wire are checked in MemberAuthPost below.
  EXPECT_EQ(requests[0].Header("Cookie"), "tamrel_member_session=tok/en 1");
  EXPECT_EQ(requests[0].Header("Accept"), "application/json");
  EXPECT_FALSE(requests[0].Header("Content-Type"));
  EXPECT_TRUE(Logs().empty()) << "a refused logout is no failure";
}

TEST_F(MemberSignOutTest, RemovesTheFileWhenTheControlPlaneIsUnreachable) {
  auto resetting = Fake().Resetting();
  ASSERT_TRUE(resetting) << resetting.error().Message();
  std::string base = (*resetting)->BaseURL();
  base.replace(0, 4, "https");
  SaveSession("tok", base);
  ASSERT_FALSE(signOutMember(base, StateDir()));
  EXPECT_FALSE(std::filesystem::exists(SessionFile()));
  EXPECT_GE((*resetting)->Accepted(), 1);
  auto logs = Logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(logs[0].find("tamrel/winclient: 远端登出失败（本地会话仍清除）: member_auth_failed: 会员鉴权失败："
                         "network_unavailable"),
            std::string::npos)
      << logs[0];
}

TEST_F(MemberSignOutTest, ATokenThatWouldSplitAHeaderIsNeverSent) {
  WriteSessionFile(json{{"token", "tok\r\nX-Injected: 1"}, {"api_base", BaseURL()}}.dump());
  Fake().Script(kLogout, EnvelopeReply(true));
  ASSERT_FALSE(signOutMember(BaseURL(), StateDir()));
  EXPECT_TRUE(Fake().Requests().empty());
  EXPECT_FALSE(std::filesystem::exists(SessionFile()));
  EXPECT_EQ(Logs().size(), 1u);
}

TEST_F(MemberSignOutTest, SendsNothingWithoutASessionOfThatBaseOrWithoutABase) {
  struct Case {
    std::string name;
    std::optional<std::string> savedBase;  // none: nobody signed in
    std::string signOutBase;
  } cases[] = {
      {"nobody signed in", std::nullopt, BaseURL()},
      {"a session of another base", "https://127.0.0.1:1", BaseURL()},
      {"a session without a base", "", BaseURL()},
      {"no base given", BaseURL(), "  "},
  };
  for (const Case& c : cases) {
    if (c.savedBase) SaveSession("tok", *c.savedBase);
    EXPECT_FALSE(signOutMember(c.signOutBase, StateDir())) << c.name;
    EXPECT_FALSE(std::filesystem::exists(SessionFile())) << c.name;
  }
  EXPECT_TRUE(Fake().Requests().empty());
}

TEST_F(MemberSignOutTest, ADamagedFileIsAnInternalErrorAndStays) {
  WriteSessionFile(R"({"token_dpapi_v1": "bm90IGEgYmxvYg==", "api_base": ")" + BaseURL() + R"("})");
  base::Error err = signOutMember(BaseURL(), StateDir());
  EXPECT_EQ(classifiedCode(err), "internal_error");
  EXPECT_TRUE(classifiedDetail(err).starts_with("tamrel/winclient: 会话文件损坏: ")) << classifiedDetail(err);
  EXPECT_TRUE(std::filesystem::exists(SessionFile()));
  EXPECT_TRUE(Fake().Requests().empty());
}

TEST(MemberJSONRequest, CarriesTheTokenAsBearerAndAsTheEncodedCookie) {
  auto request = memberJSONRequest("POST", "https://api.example.test/p", nlohmann::json{{"b", 1}, {"a", 2}}, "fresh;1");
  ASSERT_TRUE(request) << request.error().Message();
  EXPECT_EQ(request->body, R"({"a":2,"b":1})");
  EXPECT_EQ(request->headers, (std::vector<http::Header>{{"Accept", "application/json"},
                                                         {"Content-Type", "application/json"},
                                                         {"Authorization", "Bearer fresh;1"},
                                                         {"Cookie", "tamrel_member_session=fresh%3B1"}}));
  auto unsigned_get = memberJSONRequest("GET", "https://api.example.test/p", std::nullopt, "");
  ASSERT_TRUE(unsigned_get);
  EXPECT_EQ(unsigned_get->headers, (std::vector<http::Header>{{"Accept", "application/json"}}));
  EXPECT_FALSE(memberJSONRequest("GET", "https://a b/p", std::nullopt, "t")) << "a host holding a blank";
}

}  // namespace
}  // namespace tamrel::winclient
