// The sign-in dialog and what the window does around it: the dialog's
// buttons and its password display, sign-in and registration against the
// fake control plane with the session check that follows, failures, a
// check that comes back after sign-out, sign-out and the connect road's
// session check.
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <memory>

#include "gui/main_window.h"
#include "gui/saved_session.h"
#include "gui/sign_in_dialog.h"
#include "main_window_access.h"
#include "member_window_fixture.h"

namespace tamr {
namespace {

using testing::envelope;
using testing::FakeControl;
using testing::jsonReply;
using testing::MemberDataScope;
using testing::SignInPresenter;
using testing::SimulatedHost;

constexpr char kLogin[] = "/api/tamrel/member/auth/login";
constexpr char kRegister[] = "/api/tamrel/member/auth/register";
constexpr char kLogout[] = "/api/tamrel/member/auth/logout";
constexpr char kSession[] = "/api/tamrel/member/auth/session";
constexpr char kUserRef[] = "usr_fake_1";

// A successful answer to sign-in or registration. The token travels in the cookie and not in the
// body, so "tok_1" in a window's session shows that the cookie was read.
QJsonObject signedIn() {
  return jsonReply(envelope(true, {{"authenticated", true}, {"member", QJsonObject{{"user_ref", kUserRef}}}}), 200,
                   QJsonArray{QJsonArray{"Set-Cookie", "tamrel_member_session=tok_1; Path=/"}});
}

// A session check that confirms the member, with the facts both at the top level and under "data".
// The nickname is what the account badge shows afterwards.
QJsonObject verified(const QString& nickname = "Ana") {
  const QJsonObject member{{"user_ref", kUserRef}, {"nickname", nickname}};
  return jsonReply(QJsonObject{{"ok", true},
                               {"authenticated", true},
                               {"member_present", true},
                               {"member", member},
                               {"data", QJsonObject{{"authenticated", true}, {"member", member}}}});
}

}  // namespace

// The tests share one simulated host, while each gets a new presenter that answers dialogs at
// once. Those on the window start a fake control plane with fixed replies, build a window on it,
// and drive it through its slots or buttons. Replies arrive through the event loop, so state right
// after a call is compared directly and later state is awaited with the QTRY macros.
class SignInDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();

  void buttonsNeedBothFields_data();
  void buttonsNeedBothFields();
  void holdToShowRevealsOnlyWhileHeldAndActive();
  void buttonsEndTheDialogWithTheirResult();

  void registrationFromReadyEndsVerified();
  void failedSignInShowsTheMessage();
  void accountButtonDoesNothingWhileSigningIn();
  void rejectedSessionCheckAfterSignIn();
  void unsavedSessionStaysForThisRun();
  void checkAfterSignOutChangesNothing();
  void signOutThatCannotDeleteKeepsTheSession();
  void signOutOfAVerifiedSessionRevokesIt();
  void connectChecksTheSessionFirst_data();
  void connectChecksTheSessionFirst();
  void connectWithoutSessionOpensSignIn();
  void startupDropsASessionOfAnotherBase();

 private:
  // Every box shown so far, as kind, title and text.
  QStringList shownBoxes() const {
    // Flattened to strings so that a single comparison checks the number, order, kind and wording
    // of the boxes.
    QStringList shown;
    for (const testing::ShownBox& box : presenter_.boxes) shown.append(box.kind + " | " + box.title + " | " + box.text);
    return shown;
  }

  std::unique_ptr<SimulatedHost> host_;
  // Windows are given this object and are locals of the tests, so they are gone before init()
  // replaces its contents.
  SignInPresenter presenter_;
};

void SignInDialogTest::initTestCase() { host_ = std::make_unique<SimulatedHost>(); }

void SignInDialogTest::init() {
  // The host outlives the single test, so its condition is set again before each test and each
  // data row.
  QVERIFY(host_->makeHealthy());
  presenter_ = SignInPresenter();
}

void SignInDialogTest::buttonsNeedBothFields_data() {
  QTest::addColumn<QString>("email");
  QTest::addColumn<QString>("password");
  QTest::addColumn<bool>("enabled");
  QTest::newRow("both empty") << "" << "" << false;
  // The e-mail is trimmed before it is judged, so three blanks count as none; the password is
  // taken as typed, so two blanks are enough.
  QTest::newRow("e-mail of blanks") << "   " << "pw" << false;
  QTest::newRow("no password") << "a@b.test" << "" << false;
  QTest::newRow("password of blanks counts") << "a@b.test" << "  " << true;
  QTest::newRow("both") << " a@b.test " << "pw" << true;
}

void SignInDialogTest::buttonsNeedBothFields() {
  QFETCH(QString, email);
  QFETCH(QString, password);
  QFETCH(bool, enabled);
  SignInDialog dialog(nullptr);
  QVERIFY(!dialog.signInButton()->isEnabled());
  QVERIFY(!dialog.registerButton()->isEnabled());
  // Typing an empty string sends no key, so the rows with an empty field also check that the
  // buttons stay disabled from the start.
  QTest::keyClicks(dialog.emailEdit(), email);
  QTest::keyClicks(dialog.passwordEdit(), password);
  QCOMPARE(dialog.signInButton()->isEnabled(), enabled);
  QCOMPARE(dialog.registerButton()->isEnabled(), enabled);
  QCOMPARE(dialog.email(), email.trimmed());
  QCOMPARE(dialog.password(), password);
  QVERIFY(dialog.signInButton()->isDefault());
  // Push buttons in a dialog are auto-default unless told otherwise, and one with the focus would
  // then take Enter. Only signing in may be started that way.
  QVERIFY(!dialog.registerButton()->isDefault() && !dialog.registerButton()->autoDefault());
  QVERIFY(!dialog.showButton()->isDefault() && !dialog.showButton()->autoDefault());
  QCOMPARE(dialog.windowTitle(), QString("Sign in"));
}

void SignInDialogTest::holdToShowRevealsOnlyWhileHeldAndActive() {
  SignInDialog dialog(nullptr);
  QCOMPARE(dialog.passwordEdit()->echoMode(), QLineEdit::Password);
  QTest::mousePress(dialog.showButton(), Qt::LeftButton);
  QCOMPARE(dialog.passwordEdit()->echoMode(), QLineEdit::Normal);
  QTest::mouseRelease(dialog.showButton(), Qt::LeftButton);
  QCOMPARE(dialog.passwordEdit()->echoMode(), QLineEdit::Password);

  QTest::mousePress(dialog.showButton(), Qt::LeftButton);
  // Sent by hand to stand for the program losing the foreground while the mouse is still down,
  // when no release would come to hide the password.
  emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
  QCOMPARE(dialog.passwordEdit()->echoMode(), QLineEdit::Password);
  QTest::mouseRelease(dialog.showButton(), Qt::LeftButton);
}

void SignInDialogTest::buttonsEndTheDialogWithTheirResult() {
  // Each pair holds a pointer to the accessor and the result code its button must end the dialog
  // with.
  for (const auto& [button, result] : {std::pair{&SignInDialog::signInButton, int(SignInDialog::SignInChosen)},
                                       std::pair{&SignInDialog::registerButton, int(SignInDialog::RegisterChosen)}}) {
    SignInDialog dialog(nullptr);
    // Both fields are filled first because a disabled button ignores the click.
    dialog.emailEdit()->setText("a@b.test");
    dialog.passwordEdit()->setText("pw");
    // open() shows the dialog and returns at once, unlike exec(), so the test can go on to click.
    dialog.open();
    QTest::mouseClick((dialog.*button)(), Qt::LeftButton);
    QCOMPARE(dialog.result(), result);
  }
}

void SignInDialogTest::registrationFromReadyEndsVerified() {
  MemberDataScope data;
  auto fake = FakeControl::Start({{kRegister, signedIn()}, {kSession, verified("Ana")}});
  QVERIFY(fake);
  // Makes the presenter answer the sign-in dialog as if Register had been pressed, so the request
  // must go to the registration path; the fake has no sign-in reply here.
  presenter_.signInChoice = SignInDialog::RegisterChosen;
  auto window = testing::memberWindow(*host_, *fake, presenter_);
  MainWindowTestAccess access(*window);
  QCOMPARE(access.uiState(), int(ReadySignedOut));

  // The dialog is answered inside this click, so on return the request is under way and the button
  // already shows it.
  QTest::mouseClick(access.accountButton(), Qt::LeftButton);
  QCOMPARE(presenter_.dialogTitles, QStringList{"Sign in"});
  QCOMPARE(access.accountButton()->text(), QString("Signing in…"));
  QVERIFY(!access.accountButton()->isEnabled());

  // Two replies have to arrive before this holds: the registration, then the session check that
  // follows it without another click.
  QTRY_VERIFY(access.sessionVerified());
  QVERIFY(!access.checkingSession());
  QCOMPARE(access.uiState(), int(ReadySignedIn));
  QCOMPARE(access.subtitle()->text(), QString());
  QCOMPARE(access.accountBadge()->text(), QString("Ana"));
  QCOMPARE(access.accountButton()->text(), QString("Account"));
  QCOMPARE(access.session().token, QString("tok_1"));
  QCOMPARE(access.session().email, QString("member@fake.test"));
  QVERIFY(presenter_.boxes.empty());
  // Read back from disk, to show that the session was saved and not only held by the window.
  QCOMPARE(loadSession().token, QString("tok_1"));

  const auto calls = fake->calls();
  QCOMPARE(int(calls.size()), 2);
  // The password keeps its outer blanks in the request; only the e-mail is trimmed.
  QCOMPARE(calls[0].body, QByteArray(R"({"email":"member@fake.test","password":" pass word "})"));
  QCOMPARE(calls[1].path, QString(kSession));
  // The check uses the token taken from the cookie of the first reply.
  QCOMPARE(calls[1].header("Authorization"), QString("Bearer tok_1"));
}

void SignInDialogTest::failedSignInShowsTheMessage() {
  MemberDataScope data;
  auto fake = FakeControl::Start(
      {{kLogin, jsonReply(envelope(false, {{"denied_reason", "invalid_credentials"}}), 401)}});
  QVERIFY(fake);
  auto window = testing::memberWindow(*host_, *fake, presenter_);
  MainWindowTestAccess access(*window);
  window->onSignInClicked();
  // The denial reason in the 401 reply becomes this sentence, not the general HTTP message that a
  // 401 on the session check gives.
  QTRY_COMPARE(shownBoxes(),
               QStringList{"warning | Sign in | The email or password was not accepted. Check both and try again."});
  QVERIFY(!access.signingIn());
  QCOMPARE(access.accountButton()->text(), QString("Sign in"));
  QVERIFY(access.accountButton()->isEnabled());
  QCOMPARE(access.uiState(), int(ReadySignedOut));
  // A refused sign-in must leave nothing on disk that a later start would load.
  QVERIFY(!QFile::exists(data.sessionFile()));
}

void SignInDialogTest::accountButtonDoesNothingWhileSigningIn() {
  MemberDataScope data;
  auto fake = FakeControl::Start({{kLogin, signedIn()}, {kSession, verified()}});
  QVERIFY(fake);
  auto window = testing::memberWindow(*host_, *fake, presenter_);
  MainWindowTestAccess access(*window);
  window->onSignInClicked();
  QVERIFY(access.signingIn());
  // The first sign-in has not had its reply yet. A second call must open no second dialog, so the
  // count of titles stays at one.
  window->onSignInClicked();
  QCOMPARE(presenter_.dialogTitles.size(), 1);
  QTRY_VERIFY(access.sessionVerified());
}

void SignInDialogTest::rejectedSessionCheckAfterSignIn() {
  MemberDataScope data;
  auto fake = FakeControl::Start({{kLogin, signedIn()}, {kSession, jsonReply(envelope(false, {}), 401)}});
  QVERIFY(fake);
  auto window = testing::memberWindow(*host_, *fake, presenter_);
  MainWindowTestAccess access(*window);
  window->onSignInClicked();
  QTRY_VERIFY(!access.signingIn() && !access.checkingSession());
  QVERIFY(!access.sessionVerified());
  // A 401 does not confirm that the session has ended, so no rejection is recorded. The window
  // stays signed in with the session marked as not verified, and the user can refresh.
  QCOMPARE(access.sessionRejection(), 0);
  QCOMPARE(access.uiState(), int(ReadySignedIn));
  QCOMPARE(access.subtitle()->text(), QString("The server returned HTTP 401. Please refresh."));
  QCOMPARE(access.accountBadge()->text(), QString("Saved session not verified"));
}

void SignInDialogTest::unsavedSessionStaysForThisRun() {
  MemberDataScope data;
  // A directory where the file belongs: nothing can be saved there.
  QVERIFY(QDir().mkpath(data.sessionFile()));
  auto fake = FakeControl::Start({{kLogin, signedIn()}, {kSession, verified()}});
  QVERIFY(fake);
  auto window = testing::memberWindow(*host_, *fake, presenter_);
  MainWindowTestAccess access(*window);
  window->onSignInClicked();
  // The warning tells the user about the failed save, but the session stays in memory and its
  // check still goes ahead.
  QTRY_COMPARE(shownBoxes(),
               QStringList{"warning | Sign in | Signed in for now, but this PC could not save the session."});
  QCOMPARE(access.session().token, QString("tok_1"));
  QTRY_VERIFY(access.sessionVerified());
}

void SignInDialogTest::checkAfterSignOutChangesNothing() {
  MemberDataScope data;
  QJsonObject slow_check = verified();
  // The delay keeps the check unanswered long enough to sign out in the meantime. Its reply would
  // confirm the session, so any effect of it would show.
  slow_check.insert("delay_ms", 400);
  auto fake = FakeControl::Start({{kLogin, signedIn()}, {kSession, slow_check}});
  QVERIFY(fake);
  auto window = testing::memberWindow(*host_, *fake, presenter_);
  MainWindowTestAccess access(*window);
  window->onSignInClicked();
  // Waits until sign-in is finished and the check has been sent; signing out earlier would test a
  // different order.
  QTRY_VERIFY(access.checkingSession());
  QVERIFY(window->signOut(false));
  QCOMPARE(access.uiState(), int(ReadySignedOut));
  QVERIFY(!QFile::exists(data.sessionFile()));

  // The completion still clears the flag, and nothing else.
  QTRY_VERIFY_WITH_TIMEOUT(!access.checkingSession(), 10000);
  // Had the late reply been applied, the session would be verified again and the window would be
  // back in the signed-in state.
  QVERIFY(access.session().token.isEmpty());
  QVERIFY(!access.sessionVerified());
  QCOMPARE(access.uiState(), int(ReadySignedOut));
  QCOMPARE(access.subtitle()->text(), QString("Sign in for quota"));
  QVERIFY(!QFile::exists(data.sessionFile()));
}

void SignInDialogTest::signOutThatCannotDeleteKeepsTheSession() {
  MemberDataScope data;
  auto fake = FakeControl::Start({{kSession, verified()}});
  QVERIFY(fake);
  auto window = testing::memberWindow(*host_, *fake, presenter_);
  MainWindowTestAccess access(*window);
  // Placed straight into the window, which gives a signed-in member without going through the
  // sign-in request.
  access.session() = MemberSession{"tok_1", "member@fake.test", fake->base(), kUserRef, ""};
  // A non-empty directory in the file's place cannot be removed as a file.
  QVERIFY(QDir().mkpath(data.sessionFile() + "/inside"));

  // "Sign in again" from the account view.
  presenter_.dialogReply = 2;
  window->onSignInClicked();
  // Only the account view was opened. Because the sign-out failed, the sign-in dialog that would
  // have followed must not appear.
  QCOMPARE(presenter_.dialogTitles, QStringList{"Your account"});
  QCOMPARE(shownBoxes(), QStringList{"warning | Sign out | Could not remove the saved session from this PC."});
  QCOMPARE(access.session().token, QString("tok_1"));
}

void SignInDialogTest::signOutOfAVerifiedSessionRevokesIt() {
  MemberDataScope data;
  // The server fails the revocation with 500, which must not undo the sign-out on this PC.
  auto fake = FakeControl::Start({{kLogout, jsonReply(QJsonObject{}, 500)}});
  QVERIFY(fake);
  auto window = testing::memberWindow(*host_, *fake, presenter_);
  MainWindowTestAccess access(*window);
  const MemberSession session{"tok_1", "member@fake.test", fake->base(), kUserRef, ""};
  // The state a finished sign-in leaves is built by hand: the file, the session in memory, the
  // verified flag and the window state. The flag matters most, since revocation depends on it.
  QVERIFY(saveSession(session));
  access.session() = session;
  access.sessionVerified() = true;
  window->setUiState(ReadySignedIn, QString());

  // Succeeds before the server has answered, so the checks that follow see the local sign-out
  // alone.
  QVERIFY(window->signOut(true));
  QCOMPARE(access.uiState(), int(ReadySignedOut));
  QCOMPARE(access.subtitle()->text(), QString("Sign in for quota"));
  QVERIFY(!QFile::exists(data.sessionFile()));
  QVERIFY(access.session().token.isEmpty());
  // The server did not confirm: a notice that nobody waits for.
  QTRY_VERIFY(!presenter_.boxes.empty());
  QCOMPARE(shownBoxes(),
           QStringList{"open warning | Sign out | Signed out on this PC. The server did not confirm revoking the "
                       "previous session."});
  // The window's own session is already empty by now, so the request must have carried its own
  // copy of the token.
  QCOMPARE(fake->calls().front().header("Authorization"), QString("Bearer tok_1"));

  // An unverified session is only forgotten here.
  access.session() = session;
  access.sessionVerified() = false;
  QVERIFY(window->signOut(true));
  // Gives a wrongly started request the chance to go out before the calls are counted; the count
  // must stay at the one from the first sign-out.
  QCoreApplication::processEvents();
  QCOMPARE(int(fake->calls().size()), 1);
}

void SignInDialogTest::connectChecksTheSessionFirst_data() {
  QTest::addColumn<QJsonObject>("check");
  QTest::addColumn<int>("state");
  QTest::addColumn<QString>("subtitle");
  QTest::addColumn<int>("rejection");
  // The last column separates the failures: it is 0 when the session's fate is unknown, as with a
  // 401, and 1 only when the server itself says that the session is no longer active.
  QTest::newRow("verified") << verified() << int(Connecting) << "" << 0;
  QTest::newRow("401 on the check") << jsonReply(envelope(false, {}), 401) << int(Error)
                                    << "The server returned HTTP 401. Please refresh." << 0;
  // A well-formed answer with "ok" true that says nobody is signed in, as opposed to a request
  // that was refused.
  QJsonObject signed_out{{"ok", true}, {"authenticated", false}, {"member_present", false},
                         {"member", QJsonValue::Null},
                         {"data", QJsonObject{{"authenticated", false}, {"member", QJsonValue::Null}}}};
  QTest::newRow("signed out") << jsonReply(signed_out) << int(Error)
                              << "The server confirmed this session is no longer active. Sign in again." << 1;
}

void SignInDialogTest::connectChecksTheSessionFirst() {
  QFETCH(QJsonObject, check);
  QFETCH(int, state);
  QFETCH(QString, subtitle);
  QFETCH(int, rejection);
  MemberDataScope data;
  auto fake = FakeControl::Start({{kSession, check}});
  QVERIFY(fake);
  auto window = testing::memberWindow(*host_, *fake, presenter_);
  MainWindowTestAccess access(*window);
  access.session() = MemberSession{"tok_1", "member@fake.test", fake->base(), kUserRef, ""};
  window->setUiState(ReadySignedIn, QString());

  window->onConnectClicked();
  // The state changes within the click, before any reply, so the user sees the check and the
  // connection does not start ahead of it.
  QCOMPARE(access.uiState(), int(CheckingSession));
  QTRY_VERIFY(access.uiState() != CheckingSession);
  QCOMPARE(access.uiState(), state);
  QCOMPARE(access.subtitle()->text(), subtitle);
  QCOMPARE(access.sessionRejection(), rejection);
  // The request file is what asks for the connection, so it must exist after the verified row and
  // be absent after both failures.
  QCOMPARE(QFile::exists(host_->stateDirOnHost() + "/connect-request.json"), state == Connecting);
  // The host is shared between rows and tests, so a request left here could make a later check for
  // its absence fail.
  QFile::remove(host_->stateDirOnHost() + "/connect-request.json");
}

void SignInDialogTest::connectWithoutSessionOpensSignIn() {
  MemberDataScope data;
  auto fake = FakeControl::Start({{kSession, verified()}});
  QVERIFY(fake);
  // The dialog is closed without a choice, so the window must stay signed out.
  presenter_.signInChoice = SignInDialog::Closed;
  auto window = testing::memberWindow(*host_, *fake, presenter_);
  window->onConnectClicked();
  QCOMPARE(presenter_.dialogTitles, QStringList{"Sign in"});
  QCOMPARE(MainWindowTestAccess(*window).uiState(), int(ReadySignedOut));
  // With no token there is nothing to check and nothing was submitted, so the server must not have
  // been contacted at all.
  QVERIFY(fake->calls().empty());
}

void SignInDialogTest::startupDropsASessionOfAnotherBase() {
  MemberDataScope data;
  auto fake = FakeControl::Start({{kSession, verified()}});
  QVERIFY(fake);
  // Saved before the window is built, because the window takes up the saved session while it
  // starts.
  QVERIFY(saveSession(MemberSession{"tok_1", "e", "https://other.test", kUserRef, ""}));
  auto window = testing::memberWindow(*host_, *fake, presenter_);
  QVERIFY(MainWindowTestAccess(*window).session().token.isEmpty());
  QCOMPARE(MainWindowTestAccess(*window).uiState(), int(ReadySignedOut));
  // The file stays for the base it belongs to.
  QCOMPARE(loadSession().apiBase, QString("https://other.test"));

  // The trailing slash is the only difference from the window's own base, and it must not make the
  // session count as another server's.
  QVERIFY(saveSession(MemberSession{"tok_2", "e", fake->base() + "/", kUserRef, ""}));
  auto same_base = testing::memberWindow(*host_, *fake, presenter_);
  QCOMPARE(MainWindowTestAccess(*same_base).session().token, QString("tok_2"));
  // Signed in as soon as the window is built: the saved session is accepted for display without
  // waiting for a reply.
  QCOMPARE(MainWindowTestAccess(*same_base).uiState(), int(ReadySignedIn));
}

}  // namespace tamr

// Supplies main() with the Qt application object that the widgets need. The moc output is included
// after it because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(tamr::SignInDialogTest)
#include "sign_in_dialog_test.moc"
