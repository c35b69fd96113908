// The member API client against the fake control plane program over HTTPS:
// what each operation sends, how each reply form is read, the bases it
// refuses, the binding of replies to the member, redirects and time limits.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>
#include <memory>
#include <optional>

#include "gui/member_api.h"
#include "member_fake_control.h"

namespace tamr {
namespace {

using testing::envelope;
using testing::FakeControl;
using testing::jsonReply;

// These paths serve both as route keys for the fake and as the values its recorded calls are
// compared with.
constexpr char kLogin[] = "/api/tamrel/member/auth/login";
constexpr char kRegister[] = "/api/tamrel/member/auth/register";
constexpr char kLogout[] = "/api/tamrel/member/auth/logout";
constexpr char kSession[] = "/api/tamrel/member/auth/session";
// Replies and saved sessions both default to this reference, so a test that overrides neither gets
// a reply that belongs to its session.
constexpr char kUserRef[] = "usr_fake_1";

// Each cookie becomes its own name and value pair in an array, because an object could hold the
// name Set-Cookie only once. The order of the list is kept, which the row with two session cookies
// depends on.
QJsonArray cookieHeaders(const QStringList& values) {
  QJsonArray headers;
  for (const QString& value : values) headers.append(QJsonArray{"Set-Cookie", value});
  return headers;
}

// Carries no token: a sign-in built on this body succeeds only when the reply also sets the
// session cookie.
QJsonObject signedInBody(const QString& user_ref = kUserRef) {
  return envelope(true, {{"authenticated", true}, {"member", QJsonObject{{"user_ref", user_ref}}}});
}

// The same facts appear twice, at the top level and under data. Rows that spoil one copy use this
// to check that the client compares them. When authenticated is false, user_ref and nickname are
// ignored.
QJsonObject sessionBody(bool authenticated, const QString& user_ref, const QString& nickname = "Ana") {
  // A signed-out reply has the member key with a null value, which is not the same as lacking the
  // key: the null form is read as signed out, the form without the top-level key as an invalid
  // response.
  const QJsonValue member = authenticated ? QJsonValue(QJsonObject{{"user_ref", user_ref}, {"nickname", nickname}})
                                          : QJsonValue(QJsonValue::Null);
  return QJsonObject{{"ok", true},
                     {"authenticated", authenticated},
                     {"member_present", authenticated},
                     {"member", member},
                     {"data", QJsonObject{{"authenticated", authenticated}, {"member", member}}}};
}

// The default token holds a space, a slash and a non-ASCII letter, so tests that don't choose a
// token still exercise its encoding in the headers.
MemberSession sessionFor(const QString& base, const QString& user_ref = kUserRef, const QString& token = "tok 1/ü") {
  return MemberSession{token, "member@fake.test", base, user_ref, QString()};
}

// Both members stay empty when neither signal came in time.
struct AuthOutcome {
  std::optional<MemberSession> session;
  QString failure;
};

// Runs one login (or registration) to its one signal.
AuthOutcome authenticate(MemberApi& api, bool registration, const QString& email, const QString& password) {
  // The spies have to exist before the call, since login can emit authFailed before it returns, as
  // it does for an unusable base.
  QSignalSpy succeeded(&api, &MemberApi::authSucceeded);
  QSignalSpy failed(&api, &MemberApi::authFailed);
  if (registration) {
    api.registerAccount(email, password);
  } else {
    api.login(email, password);
  }
  // Waiting runs the event loop, which the network replies need. Either signal ends the wait;
  // after ten seconds the empty outcome makes the caller's checks fail instead of hanging the run.
  if (!QTest::qWaitFor([&] { return succeeded.count() + failed.count() > 0; }, 10000)) return {};
  AuthOutcome outcome;
  if (!succeeded.isEmpty()) outcome.session = succeeded.first().first().value<MemberSession>();
  if (!failed.isEmpty()) outcome.failure = failed.first().first().toString();
  return outcome;
}

// Hands start a callback that stores the result, then runs the event loop until it is there. This
// also works when the callback runs inside start, because the condition is tested before any
// waiting. An empty return means no answer within ten seconds.
std::optional<AccountReadResult> waitForResult(const std::function<void(AccountReadCallback)>& start) {
  std::optional<AccountReadResult> got;
  start([&got](const AccountReadResult& result) { got = result; });
  if (!QTest::qWaitFor([&] { return got.has_value(); }, 10000)) return std::nullopt;
  return got;
}

}  // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data only supplies the
// rows for the slot of the same name without the ending. Tests that count calls start their own
// fake, so no recorded call carries over from one row or test to the next. The object itself is
// also passed as the context of the reads.
class MemberApiTest : public QObject {
  Q_OBJECT

 private slots:
  void signInSendsTrimmedEmailAndTakesTokenFromCookie();
  void credentialsReplies_data();
  void credentialsReplies();
  void unusableBasesSendNothing_data();
  void unusableBasesSendNothing();
  void sameOrigin_data();
  void sameOrigin();
  void sessionCheckReplies_data();
  void sessionCheckReplies();
  void sessionCheckSendsTokenAsBearerAndCookie();
  void sessionOfAnotherBaseAnswersAtOnce();
  void accountReads_data();
  void accountReads();
  void accountReadWithoutUserRefSendsNothing();
  void logoutReplies_data();
  void logoutReplies();
  void logoutOfAnotherBaseSendsNothing();
  void timeLimits();
  void errorTexts_data();
  void errorTexts();
};

void MemberApiTest::signInSendsTrimmedEmailAndTakesTokenFromCookie() {
  // The cookie value is percent-encoded UTF-8: %C3%BC is ü and %2F is a slash, so t%C3%BCk%2F1
  // must come out as tük/1. The attributes after the semicolon must not end up in the token.
  auto fake = FakeControl::Start({{kLogin, jsonReply(signedInBody(), 200,
                                                     cookieHeaders({"tamrel_member_session=t%C3%BCk%2F1; Path=/"}))},
                                  {kRegister, jsonReply(signedInBody(), 200,
                                                        cookieHeaders({"tamrel_member_session=reg; Secure"}))}});
  // A failed QVERIFY returns from the test, so fake is not dereferenced below unless it started.
  QVERIFY(fake);
  // Blanks and trailing slashes of the base go; the path follows directly.
  MemberApi api("  " + fake->base() + "//  ");
  // Must come before the first request, or the TLS handshake has no reason to accept the fake's
  // certificate.
  api.addTrustedCertificates(fake->authority());
  QCOMPARE(api.base(), fake->base());

  // Blanks around the email are dropped, but those around the password are kept, since they may be
  // part of it. The recorded body below shows both.
  const AuthOutcome login = authenticate(api, false, "  member@fake.test \t", " pass word ");
  QVERIFY2(login.session, qPrintable(login.failure));
  QCOMPARE(login.session->token, QString("tük/1"));
  QCOMPARE(login.session->email, QString("member@fake.test"));
  QCOMPARE(login.session->apiBase, fake->base());
  QCOMPARE(login.session->userRef, QString(kUserRef));
  // The reply names no nickname, so the session's stays empty rather than being filled from
  // something else, such as the email.
  QVERIFY(login.session->nickname.isEmpty());

  const AuthOutcome registration = authenticate(api, true, "new@fake.test", "pw");
  QVERIFY2(registration.session, qPrintable(registration.failure));
  QCOMPARE(registration.session->token, QString("reg"));

  const auto calls = fake->calls();
  QCOMPARE(int(calls.size()), 2);
  QCOMPARE(calls[0].method, QString("POST"));
  QCOMPARE(calls[0].path, QString(kLogin));
  // Compared byte for byte, so a change in key order or spacing of the client's JSON fails here
  // too.
  QCOMPARE(calls[0].body, QByteArray(R"({"email":"member@fake.test","password":" pass word "})"));
  QCOMPARE(calls[0].header("Content-Type"), QString("application/json"));
  QCOMPARE(calls[0].header("Accept"), QString("application/json"));
  // A sign-in request has no session yet, so neither header that carries a token may be present.
  QVERIFY(calls[0].header("Authorization").isEmpty());
  QVERIFY(calls[0].header("Cookie").isEmpty());
  QCOMPARE(calls[1].path, QString(kRegister));
}

// Each row fills either token or failure and leaves the other empty; the test reads an empty token
// as meaning that no session is expected.
void MemberApiTest::credentialsReplies_data() {
  QTest::addColumn<QJsonObject>("reply");
  QTest::addColumn<QString>("token");
  QTest::addColumn<QString>("failure");
  // Puts the reason inside the envelope as denied_reason. The row with a top-level error covers
  // the other place a reason is read from.
  const auto denied = [](int status, const QString& reason) {
    return jsonReply(envelope(false, {{"denied_reason", reason}}), status);
  };
  // Cookies with other names are passed over, and of two session cookies the last one counts:
  // first, then second, gives second.
  QTest::newRow("two cookies, the later wins")
      << jsonReply(signedInBody(), 200,
                   cookieHeaders({"other=x", "tamrel_member_session=first", "tamrel_member_session=second"}))
      << "second" << "";
  // Apart from the cookie this reply is a good one, so the failure shows that a token in the body
  // is not used as a substitute.
  QTest::newRow("token only in the body")
      << jsonReply(envelope(true, {{"authenticated", true},
                                   {"member", QJsonObject{{"user_ref", kUserRef}}},
                                   {"token", "body_token"}}))
      << "" << "Sign-in response is missing the session cookie.";
  // In this row and the next two the cookie is fine, so the refusal must come from the body alone.
  QTest::newRow("not authenticated")
      << jsonReply(envelope(true, {{"authenticated", false}, {"member", QJsonObject{{"user_ref", kUserRef}}}}), 200,
                   cookieHeaders({"tamrel_member_session=t"}))
      << "" << "Invalid sign-in response.";
  QTest::newRow("blank user_ref")
      << jsonReply(signedInBody("  "), 200, cookieHeaders({"tamrel_member_session=t"})) << ""
      << "Invalid sign-in response.";
  // The JSON string "true" does not count as the boolean true.
  QTest::newRow("authenticated as text")
      << jsonReply(envelope(true, {{"authenticated", "true"}, {"member", QJsonObject{{"user_ref", kUserRef}}}}), 200,
                   cookieHeaders({"tamrel_member_session=t"}))
      << "" << "Invalid sign-in response.";
  QTest::newRow("redirect") << QJsonObject{{"status", 302}, {"redirect_to", "/elsewhere"}} << ""
                            << "The sign-in endpoint redirected (HTTP 302). Credentials were not resent.";
  QTest::newRow("bad e-mail") << denied(401, "valid_email_required") << "" << "Enter a valid email address.";
  QTest::newRow("bad credentials") << denied(401, "invalid_credentials") << ""
                                   << "The email or password was not accepted. Check both and try again.";
  QTest::newRow("reason from top-level error")
      << jsonReply(QJsonObject{{"ok", false}, {"error", "invalid_credentials"}}, 401) << ""
      << "The email or password was not accepted. Check both and try again.";
  // A reason without a text of its own falls back to the message with the status, and the reason
  // itself is not shown.
  QTest::newRow("401 with another reason") << denied(401, "locked") << "" << "Sign-in request rejected (HTTP 401).";
  // The reason is empty here, so status 429 alone selects the message.
  QTest::newRow("throttled") << denied(429, "") << ""
                             << "Too many sign-in attempts. Wait a moment before trying again.";
  QTest::newRow("server error") << jsonReply(QJsonObject{}, 503) << "" << "Sign-in request rejected (HTTP 503).";
}

void MemberApiTest::credentialsReplies() {
  QFETCH(QJsonObject, reply);
  QFETCH(QString, token);
  QFETCH(QString, failure);
  // The redirect target is a working route, so a client that followed the redirect would leave a
  // second recorded call and fail the count below.
  auto fake = FakeControl::Start({{kLogin, reply}, {"/elsewhere", jsonReply(signedInBody())}});
  QVERIFY(fake);
  auto api = fake->client();
  const AuthOutcome outcome = authenticate(*api, false, "member@fake.test", "pw");
  QCOMPARE(outcome.failure, failure);
  QCOMPARE(outcome.session.has_value(), !token.isEmpty());
  if (outcome.session) QCOMPARE(outcome.session->token, token);
  // Whatever the reply, the credentials went out once and to one place.
  const auto calls = fake->calls();
  QCOMPARE(int(calls.size()), 1);
  QCOMPARE(calls[0].path, QString(kLogin));
}

// Every form but the last points at the running fake, so what is refused is the shape of the base
// and not an unreachable host.
void MemberApiTest::unusableBasesSendNothing_data() {
  QTest::addColumn<QString>("form");  // %1 is the fake's "host:port"
  QTest::newRow("http") << "http://%1";
  QTest::newRow("query") << "https://%1?x=1";
  QTest::newRow("fragment") << "https://%1#f";
  QTest::newRow("user information") << "https://user:pw@%1";
  QTest::newRow("no host") << "https://";
}

void MemberApiTest::unusableBasesSendNothing() {
  QFETCH(QString, form);
  // Both routes would answer with success, so a failure seen here cannot stem from the reply.
  auto fake = FakeControl::Start({{kLogin, jsonReply(signedInBody(), 200, cookieHeaders({"tamrel_member_session=t"}))},
                                  {kSession, jsonReply(sessionBody(true, kUserRef))}});
  QVERIFY(fake);
  const QString base =
      form.contains("%1") ? form.arg(fake->base().mid(QString("https://").size())) : form;
  MemberApi api(base);
  api.addTrustedCertificates(fake->authority());

  QSignalSpy failed(&api, &MemberApi::authFailed);
  api.login("member@fake.test", "pw");
  // Refused before login returns.
  QCOMPARE(failed.count(), 1);
  QCOMPARE(failed.first().first().toString(), QString("The sign-in service URL is invalid."));

  std::optional<AccountReadResult> checked;
  // The saved session has the very same base text as the client, so it is turned down because the
  // base is unusable and not because the two differ. No event loop runs before the check, so the
  // callback must be called before checkSession returns.
  api.checkSession(sessionFor(base), this, [&](const AccountReadResult& result) { checked = result; });
  QVERIFY(checked);
  QCOMPARE(checked->kind, int(ReadNotThisAccount));
  QVERIFY(fake->calls().empty());
}

// Bases are compared as a whole, path included, after normalising. Being equal is not enough: both
// must be usable and the token must not be blank.
void MemberApiTest::sameOrigin_data() {
  QTest::addColumn<QString>("client");
  QTest::addColumn<QString>("saved");
  QTest::addColumn<QString>("token");
  QTest::addColumn<bool>("same");
  QTest::newRow("identical") << "https://cp.test/base" << "https://cp.test/base" << "t" << true;
  QTest::newRow("saved with blanks and slashes") << "https://cp.test/base" << " https://cp.test/base// " << "t"
                                                 << true;
  // Port 443 is the default for https, so writing it out changes nothing, while 8443 below is a
  // different origin.
  QTest::newRow("port 443 spelled out") << "https://cp.test:443" << "https://cp.test" << "t" << true;
  QTest::newRow("host in another case") << "https://CP.test" << "https://cp.test" << "t" << true;
  QTest::newRow("another port") << "https://cp.test:8443" << "https://cp.test" << "t" << false;
  // A saved base that is only a prefix of the client's path does not match; otherwise a token
  // could go to a path it was not saved for.
  QTest::newRow("added path segment") << "https://cp.test/base/v2" << "https://cp.test/base" << "t" << false;
  QTest::newRow("another host") << "https://cp2.test" << "https://cp.test" << "t" << false;
  // The two texts are identical and the answer is still false, because http is refused as such.
  QTest::newRow("saved over http") << "http://cp.test" << "http://cp.test" << "t" << false;
  QTest::newRow("client over http") << "http://cp.test" << "https://cp.test" << "t" << false;
  QTest::newRow("saved with query") << "https://cp.test" << "https://cp.test?a=1" << "t" << false;
  QTest::newRow("client with fragment") << "https://cp.test#x" << "https://cp.test" << "t" << false;
  QTest::newRow("saved with user") << "https://cp.test" << "https://u@cp.test" << "t" << false;
  QTest::newRow("blank token") << "https://cp.test" << "https://cp.test" << " \t" << false;
  QTest::newRow("no saved base") << "https://cp.test" << "" << "t" << false;
}

void MemberApiTest::sameOrigin() {
  QFETCH(QString, client);
  QFETCH(QString, saved);
  QFETCH(QString, token);
  QFETCH(bool, same);
  const MemberApi api(client);
  QCOMPARE(api.sameApiOrigin(MemberSession{token, "e", saved, kUserRef, QString()}), same);
}

// The kind column holds the plain number of the result kind; errorTexts_data pairs each number
// with its message. The code is the HTTP status where the result reports one, otherwise 0.
void MemberApiTest::sessionCheckReplies_data() {
  QTest::addColumn<QJsonObject>("reply");
  QTest::addColumn<QString>("expectedUserRef");
  QTest::addColumn<int>("kind");
  QTest::addColumn<int>("code");
  QTest::addColumn<QString>("nickname");
  // Only the top-level member is removed; the null one under data stays, so the two copies no
  // longer agree.
  QJsonObject without_member = sessionBody(false, "");
  without_member.remove("member");
  QJsonObject mismatched_root = sessionBody(true, kUserRef);
  mismatched_root["member"] = QJsonObject{{"user_ref", "usr_other"}};
  QJsonObject present_disagrees = sessionBody(true, kUserRef);
  present_disagrees["member_present"] = false;

  QTest::newRow("verified") << jsonReply(sessionBody(true, kUserRef)) << kUserRef << 0 << 0 << "Ana";
  // With no reference held there is nothing to compare with, so the one the server names is
  // accepted. The row after it has the same kind of reply but a different reference held, and is
  // refused.
  QTest::newRow("any reference when none is held") << jsonReply(sessionBody(true, "usr_new")) << "" << 0 << 0
                                                   << "Ana";
  QTest::newRow("another member") << jsonReply(sessionBody(true, "usr_other")) << kUserRef << 2 << 0 << "";
  // The only row that confirms a sign-out: a 200 whose copies all agree on it. The 401 below is
  // reported as a plain HTTP error, so it does not count as confirmation.
  QTest::newRow("signed out") << jsonReply(sessionBody(false, "")) << kUserRef << 1 << 200 << "";
  QTest::newRow("signed out without the top-level member") << jsonReply(without_member) << kUserRef << 7 << 0 << "";
  QTest::newRow("top-level member disagrees") << jsonReply(mismatched_root) << kUserRef << 7 << 0 << "";
  QTest::newRow("member_present disagrees") << jsonReply(present_disagrees) << kUserRef << 7 << 0 << "";
  QTest::newRow("401") << jsonReply(envelope(false, {}), 401) << kUserRef << 5 << 401 << "";
  // A 204 is a success status but brings no body to verify, so it is reported as an HTTP error.
  QTest::newRow("204") << QJsonObject{{"status", 204}} << kUserRef << 5 << 204 << "";
  QTest::newRow("redirect not followed") << QJsonObject{{"status", 302}, {"redirect_to", kLogin}} << kUserRef << 5
                                         << 302 << "";
  QTest::newRow("not JSON") << QJsonObject{{"status", 200}, {"body", "<html>"}} << kUserRef << 7 << 0 << "";
}

void MemberApiTest::sessionCheckReplies() {
  QFETCH(QJsonObject, reply);
  QFETCH(QString, expectedUserRef);
  QFETCH(int, kind);
  QFETCH(int, code);
  QFETCH(QString, nickname);
  // The login route is there as the target of the redirect row; following it would add a second
  // call.
  auto fake = FakeControl::Start({{kSession, reply}, {kLogin, jsonReply(signedInBody())}});
  QVERIFY(fake);
  auto api = fake->client();
  const auto result = waitForResult([&](AccountReadCallback done) {
    api->checkSession(sessionFor(fake->base(), expectedUserRef), this, std::move(done));
  });
  QVERIFY(result);
  QCOMPARE(result->kind, kind);
  QCOMPARE(result->code, code);
  if (kind == ReadSucceeded) {
    // An empty expected reference occurs only together with the reply for usr_new, hence that
    // value. The fields are read directly from data, with no member level in between.
    QCOMPARE(result->data.value("user_ref").toString(),
             expectedUserRef.isEmpty() ? QString("usr_new") : expectedUserRef);
    QCOMPARE(result->data.value("nickname").toString(), nickname);
  }
  // One call for every reply, failures and redirects included, so the client neither retries nor
  // follows.
  QCOMPARE(int(fake->calls().size()), 1);
}

void MemberApiTest::sessionCheckSendsTokenAsBearerAndCookie() {
  auto fake = FakeControl::Start({{kSession, jsonReply(sessionBody(true, kUserRef))}});
  QVERIFY(fake);
  auto api = fake->client();
  QVERIFY(waitForResult([&](AccountReadCallback done) {
    api->checkSession(sessionFor(fake->base(), kUserRef, "tok 1/ü~"), this, std::move(done));
  }));
  const auto calls = fake->calls();
  QCOMPARE(int(calls.size()), 1);
  QCOMPARE(calls[0].method, QString("GET"));
  QCOMPARE(calls[0].header("Authorization"), QString("Bearer tok 1/ü~"));
  // The fake's server library decodes percent escapes in header values, so
  // the wire form is read from the request itself.
  QCOMPARE(calls[0].header("Cookie"), QString("tamrel_member_session=tok 1/ü~"));
  // The space becomes %20, the slash %2F and ü the two UTF-8 bytes %C3%BC, while the tilde is an
  // unreserved character and stays as it is.
  QCOMPARE(buildApiRequest(fake->base(), "tok 1/ü~").rawHeader("Cookie"),
           QByteArray("tamrel_member_session=tok%201%2F%C3%BC~"));
  // An empty token leaves both headers out altogether instead of sending them with an empty value.
  QVERIFY(!buildApiRequest(fake->base(), "").hasRawHeader("Cookie"));
  QVERIFY(!buildApiRequest(fake->base(), "").hasRawHeader("Authorization"));
}

void MemberApiTest::sessionOfAnotherBaseAnswersAtOnce() {
  auto fake = FakeControl::Start({{kSession, jsonReply(sessionBody(true, kUserRef))}});
  QVERIFY(fake);
  auto api = fake->client();
  std::optional<AccountReadResult> result;
  // waitForResult is not used on purpose: the check that follows passes only if the callback ran
  // before checkSession returned.
  api->checkSession(sessionFor("https://other.test"), this, [&](const AccountReadResult& got) { result = got; });
  QVERIFY(result);
  QCOMPARE(result->kind, int(ReadNotThisAccount));
  QVERIFY(fake->calls().empty());
}

// The section number selects both the AccountSection value and the path in accountReads. Each
// section ties its reply to the member through a different field, so a reply without a matching
// reference gives kind 2 even when ok is true.
void MemberApiTest::accountReads_data() {
  QTest::addColumn<int>("section");
  QTest::addColumn<QJsonObject>("reply");
  QTest::addColumn<int>("kind");
  QTest::addColumn<int>("code");
  const QString ref = kUserRef;
  const auto ok = [](const QJsonObject& data) { return jsonReply(envelope(true, data)); };
  QTest::newRow("membership bound") << 0 << ok({{"user_ref", ref}, {"membership_tier", "basic"}}) << 0 << 0;
  QTest::newRow("membership of another member") << 0 << ok({{"user_ref", "usr_other"}}) << 2 << 0;
  // The claim reference is built from the date and the member: 2026-12-31 and usr_fake_1 give
  // tamrel_free_2026-12-31_usr_fake_1.
  QTest::newRow("daily bound")
      << 1 << ok({{"quota_date", "2026-12-31"}, {"claim_ref", "tamrel_free_2026-12-31_" + ref}}) << 0 << 0;
  // Date and claim reference agree with each other here, as both have an empty date, yet an empty
  // date is not accepted as a binding.
  QTest::newRow("daily without date") << 1 << ok({{"quota_date", ""}, {"claim_ref", "tamrel_free__" + ref}}) << 2
                                      << 0;
  QTest::newRow("profile bound") << 2 << ok({{"member", QJsonObject{{"user_ref", ref}}}}) << 0 << 0;
  QTest::newRow("points bound") << 3 << ok({{"points_ref", "tamrel_points_" + ref}, {"balance", 5}}) << 0 << 0;
  QTest::newRow("points without prefix") << 3 << ok({{"points_ref", ref}}) << 2 << 0;
  QTest::newRow("referrals bound") << 4 << ok({{"referral_ref", "tamrel_ref_" + ref}}) << 0 << 0;
  // The same 401 gives kind 5 in a session check. An account read reports it as declined, which
  // leaves the question of being signed out to the session check.
  QTest::newRow("401 is declined, not signed out") << 3 << jsonReply(envelope(false, {}), 401) << 6 << 401;
  QTest::newRow("guest in a 200 is declined") << 3 << ok({{"identity_state", "guest"}}) << 6 << 200;
  QTest::newRow("session required in a 403") << 0 << jsonReply(QJsonObject{{"ok", false}, {"error",
                                                                                           "member_login_required"}},
                                                                403)
                                             << 6 << 403;
  // Status 403 without a login reason is an ordinary HTTP error; the row above differs only in
  // naming member_login_required.
  QTest::newRow("plain 403") << 0 << jsonReply(envelope(false, {}), 403) << 5 << 403;
  // The reference matches, so the refusal rests on ok being false. The next row does the same with
  // a denied status while ok is true.
  QTest::newRow("ok false") << 3 << jsonReply(envelope(false, {{"points_ref", "tamrel_points_" + ref}})) << 6 << 0;
  QTest::newRow("status denied") << 3 << ok({{"points_ref", "tamrel_points_" + ref}, {"status", "denied"}}) << 6 << 0;
  // A missing ok makes the reply invalid, kind 7, and is not treated like ok false, which is kind
  // 6.
  QTest::newRow("ok missing") << 3 << jsonReply(QJsonObject{{"data", QJsonObject{}}}) << 7 << 0;
  QTest::newRow("data not an object") << 3 << jsonReply(QJsonObject{{"ok", true}, {"data", 1}}) << 7 << 0;
  QTest::newRow("server error") << 4 << jsonReply(QJsonObject{}, 500) << 5 << 500;
  // The status line had already said 200, but the connection broke during the body. The code is
  // then Qt's network error number and not an HTTP status.
  QTest::newRow("cut mid-body") << 4 << QJsonObject{{"status", 200}, {"body", QString(400, 'x')}, {"drop", "mid_body"}}
                                << 4 << int(QNetworkReply::RemoteHostClosedError);
}

void MemberApiTest::accountReads() {
  QFETCH(int, section);
  QFETCH(QJsonObject, reply);
  QFETCH(int, kind);
  QFETCH(int, code);
  // The order must follow the AccountSection values, since the row's number indexes this array and
  // is also cast to the enum.
  const char* paths[] = {"/api/tamrel/client/membership/snapshot", "/api/tamrel/client/free-claims/daily",
                         "/api/tamrel/member/profile", "/api/tamrel/client/points/status",
                         "/api/tamrel/client/referral/status"};
  auto fake = FakeControl::Start({{paths[section], reply}});
  QVERIFY(fake);
  auto api = fake->client();
  const auto result = waitForResult([&](AccountReadCallback done) {
    api->readAccountSection(AccountSection(section), sessionFor(fake->base()), this, std::move(done));
  });
  QVERIFY(result);
  QCOMPARE(result->kind, kind);
  QCOMPARE(result->code, code);
  // Data is filled on success and empty for every other kind, so a refused reply does not hand on
  // any of its content.
  QCOMPARE(result->data.isEmpty(), kind != ReadSucceeded);
  const auto calls = fake->calls();
  QCOMPARE(int(calls.size()), 1);
  QCOMPARE(calls[0].path, QString(paths[section]));
  QCOMPARE(calls[0].header("Authorization"), QString("Bearer tok 1/ü"));
}

void MemberApiTest::accountReadWithoutUserRefSendsNothing() {
  auto fake = FakeControl::Start({{"/api/tamrel/client/points/status", jsonReply(envelope(true, {}))}});
  QVERIFY(fake);
  auto api = fake->client();
  std::optional<AccountReadResult> result;
  // An account read needs a reference to match the reply against, so without one it answers at
  // once. A session check differs: it accepts an empty reference.
  api->readAccountSection(AccountSection::Points, sessionFor(fake->base(), ""), this,
                          [&](const AccountReadResult& got) { result = got; });
  QVERIFY(result);
  QCOMPARE(result->kind, int(ReadNotThisAccount));
  QVERIFY(fake->calls().empty());
}

// What confirms a logout is authenticated being present and false. The value of logged_out makes
// no difference, so a session that was already gone counts as confirmed too.
void MemberApiTest::logoutReplies_data() {
  QTest::addColumn<QJsonObject>("reply");
  QTest::addColumn<bool>("confirmed");
  QTest::newRow("logged out") << jsonReply(envelope(true, {{"logged_out", true}, {"authenticated", false}})) << true;
  QTest::newRow("nothing to log out") << jsonReply(envelope(true, {{"logged_out", false}, {"authenticated", false}}))
                                      << true;
  QTest::newRow("authenticated missing") << jsonReply(envelope(true, {{"logged_out", true}})) << false;
  QTest::newRow("still authenticated") << jsonReply(envelope(true, {{"logged_out", true}, {"authenticated", true}}))
                                       << false;
  QTest::newRow("server error") << jsonReply(QJsonObject{}, 500) << false;
}

void MemberApiTest::logoutReplies() {
  QFETCH(QJsonObject, reply);
  QFETCH(bool, confirmed);
  auto fake = FakeControl::Start({{kLogout, reply}});
  QVERIFY(fake);
  auto api = fake->client();
  QSignalSpy unconfirmed(api.get(), &MemberApi::logoutUnconfirmed);
  api->logout(sessionFor(fake->base()));
  // Shows only that the request reached the fake; the client may not have handled the reply yet.
  QTRY_COMPARE(int(fake->calls().size()), 1);
  // The reply has come back once a second, later request has been
  // answered on the same client.
  QVERIFY(waitForResult([&](AccountReadCallback done) {
    // The fake has no route for this read and its result is not looked at; any answer will do as a
    // marker. Without it, the check for zero signals below could pass before the logout reply was
    // handled.
    api->readAccountSection(AccountSection::Points, sessionFor(fake->base()), this, std::move(done));
  }));
  QTRY_COMPARE(unconfirmed.count(), confirmed ? 0 : 1);
  // The logout is first because the second request was sent only after the fake had recorded it.
  const auto call = fake->calls().front();
  QCOMPARE(call.method, QString("POST"));
  QCOMPARE(call.body, QByteArray("{}"));
  QCOMPARE(call.header("Content-Type"), QString("application/json"));
  QCOMPARE(call.header("Authorization"), QString("Bearer tok 1/ü"));
}

void MemberApiTest::logoutOfAnotherBaseSendsNothing() {
  // The route answers 500, which makes a logout unconfirmed, so a request sent by mistake would
  // show up in the signal as well as in the calls.
  auto fake = FakeControl::Start({{kLogout, jsonReply(QJsonObject{}, 500)}});
  QVERIFY(fake);
  auto api = fake->client();
  QSignalSpy unconfirmed(api.get(), &MemberApi::logoutUnconfirmed);
  api->logout(sessionFor("https://other.test"));
  // Gives queued events a turn, so a signal or request that was merely postponed is not missed.
  QCoreApplication::processEvents();
  QCOMPARE(unconfirmed.count(), 0);
  QVERIFY(fake->calls().empty());
}

void MemberApiTest::timeLimits() {
  // Far below both the fake's 60-second delay and the helpers' 10-second wait, so it is the
  // client's own limit that ends each request.
  constexpr int kShortLimitMs = 300;
  auto fake = FakeControl::Start({{kLogin, QJsonObject{{"status", 200}, {"delay_ms", 60000}}},
                                  {kSession, QJsonObject{{"status", 200}, {"delay_ms", 60000}}}});
  QVERIFY(fake);
  auto api = fake->client();
  api->setTimeLimits({.credentialsMs = kShortLimitMs, .requestMs = kShortLimitMs});
  // The text says the request was sent, so the server may have acted on it. The stalled client
  // below gets a different text, as its credentials never left.
  QCOMPARE(authenticate(*api, false, "member@fake.test", "pw").failure,
           QString("The sign-in request was sent, but no response arrived in time."));
  const auto checked = waitForResult([&](AccountReadCallback done) {
    api->checkSession(sessionFor(fake->base()), this, std::move(done));
  });
  QVERIFY(checked);
  QCOMPARE(checked->kind, int(ReadTimedOut));

  // A listener that accepts and never answers: the TLS handshake never
  // ends, so the request is never sent.
  QTcpServer silent;
  // Listening without a port number takes a free one, which serverPort then reports.
  QVERIFY(silent.listen(QHostAddress::LocalHost));
  MemberApi stalled(QString("https://127.0.0.1:%1").arg(silent.serverPort()));
  stalled.setTimeLimits({.credentialsMs = kShortLimitMs, .requestMs = kShortLimitMs});
  QCOMPARE(authenticate(stalled, false, "member@fake.test", "pw").failure,
           QString("The sign-in connection timed out before sending the request."));
}

// The code appears only in the texts for kinds 4 and 5; the rows for kinds 1 and 6 carry 200 and
// 401 to show that it is left out there.
void MemberApiTest::errorTexts_data() {
  QTest::addColumn<int>("kind");
  QTest::addColumn<int>("code");
  QTest::addColumn<QString>("text");
  QTest::newRow("0") << 0 << 0 << "";
  QTest::newRow("1") << 1 << 200 << "The server confirmed this session is no longer active. Sign in again.";
  QTest::newRow("2") << 2 << 0 << "The response could not be matched to this account.";
  QTest::newRow("3") << 3 << 0 << "The request timed out. Please try again.";
  QTest::newRow("4") << 4 << 99 << "Network error (99). Check your connection and refresh.";
  QTest::newRow("5") << 5 << 204 << "The server returned HTTP 204. Please refresh.";
  QTest::newRow("6") << 6 << 401 << "The server declined this request.";
  QTest::newRow("7") << 7 << 0 << "The server response is incomplete or invalid.";
  // A number outside the known kinds gives an empty text, the same as success.
  QTest::newRow("unknown") << 8 << 0 << "";
}

void MemberApiTest::errorTexts() {
  QFETCH(int, kind);
  QFETCH(int, code);
  QFETCH(QString, text);
  QCOMPARE(accountErrorText(AccountReadResult{kind, code, {}}), text);
}

}  // namespace tamr

// Supplies main with the application object whose event loop the waits above rely on. The class is
// declared in this .cpp, so its moc output has to be included after it.
QTEST_MAIN(tamr::MemberApiTest)
#include "member_api_test.moc"
