// The main window on a simulated host: its display states and button rules,
// the account header, language, tray, boxes, closing, and the start-up
// checks from the event loop to the state they end in.
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QLocale>
#include <QMenu>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "gui/display_language.h"
#include "gui/main_window.h"
#include "gui/privacy_consent.h"
#include "gui/tree_flow_widget.h"
#include "gui/ui_state.h"
#include "main_window_access.h"
#include "recording_presenter.h"
#include "simulated_host.h"

namespace tamr {
namespace {

using testing::RecordingPresenter;
using testing::SimulatedHost;

// Set in the environment of a copy of this program that runs from a folder
// without the helper.
constexpr char kHelperlessCopyVariable[] = "TAMREL_GUI_TEST_HELPERLESS_COPY";

// Put into the traffic label by hand, so a test can tell a label the window left alone from one it
// reset.
constexpr char kSampleTraffic[] = "↓ 12.0 MB  ↑ 1.5 MB";

// The language belongs to the whole program, not to one window, and is changed here through a
// toggle. Comparing first makes a call with the current language do nothing; an unconditional
// toggle would switch away from it. 0 is English, 1 is Chinese.
void setLanguage(int language) {
  if (displayLanguage() != language) toggleDisplayLanguage();
}

// Compared with the label's style sheet as a whole string, so a change to the size, the weight or
// even the spacing in the window fails these checks as surely as a wrong colour.
QString statusWordStyle(const QString& colour) { return "font-size:34px;font-weight:800;color:" + colour + ";"; }

}  // namespace

// Qt Test runs the private slots as tests: initTestCase() once, then init() and cleanup() around
// each test and each data row, with a _data slot feeding the test of the same name. The tests
// share one simulated host and one presenter but build their own windows, so a test may break the
// host freely as long as init() can mend it.
class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void checksRunFromTheEventLoopAndReachReady();
  void startupCheckFailureShowsErrorAndBox_data();
  void startupCheckFailureShowsErrorAndBox();
  void helperMissingGivesInit();
  void helperMissingChild();
  void declinedConsentStaysInWelcomeAndRunsNothing();
  void acceptedConsentRunsTheHelperAndReachesReady();

  void displayStates_data();
  void displayStates();
  void statusUnknownFollowsSimplifiedHanLocale_data();
  void statusUnknownFollowsSimplifiedHanLocale();
  void globalDisableRule_data();
  void globalDisableRule();
  void accountHeader_data();
  void accountHeader();

  void welcomeButtonRerunsEveryCheck();
  void retryChecksRerunsUntilTheyPass();
  void connectAfterPassedChecksRechecksQuietly_data();
  void connectAfterPassedChecksRechecksQuietly();
  void mainButtonDoesNothing_data();
  void mainButtonDoesNothing();

  void languageToggledTwiceReturnsToEnglish();
  void errorDetailKeepsItsLanguage();
  void showErrorFillsSubtitleAndBox_data();
  void showErrorFillsSubtitleAndBox();
  void settingsBox_data();
  void settingsBox();

  void closeHidesUntilQuitting();
  void closeWithoutATrayQuits();
  void trayActivation_data();
  void trayActivation();
  void trayMenuIsBuiltOnce();

 private:
  // A window whose start-up checks have run on the current host.
  std::unique_ptr<MainWindow> settledWindow() {
    // The constructor leaves the checks to the event loop, and one processEvents() call carries
    // them to their end, a consent dialog included. So a test has to break the host and choose the
    // presenter's reply before it calls this. The window writes its boxes and dialogs to
    // presenter_, and the caller owns the window, which is gone before cleanup() runs.
    auto window = std::make_unique<MainWindow>(host_->stateDir(), "https://api.example.test", "ignored.exe",
                                               presenter_);
    QCoreApplication::processEvents();
    return window;
  }
  // A window in Ready (signed out) with nothing shown on the way.
  std::unique_ptr<MainWindow> readyWindow() {
    auto window = settledWindow();
    // Only a warning, because QVERIFY returns without a value and cannot be used in a function
    // that returns one. The test carries on and fails at its own comparisons, with the reason
    // already in the log.
    if (MainWindowTestAccess(*window).uiState() != ReadySignedOut || !presenter_.boxes.empty()) {
      qWarning("the simulated host did not pass the start-up checks: %s",
               qPrintable(MainWindowTestAccess(*window).uiDetail()));
    }
    return window;
  }

  // Made once and kept for the whole run, so damage done by one test lasts until init() repairs
  // it.
  std::unique_ptr<SimulatedHost> host_;
  // Each window is handed this same recorder, so counts of boxes and dialogs add up over
  // everything since init() cleared it, start-up included.
  RecordingPresenter presenter_;
  // The default set in initTestCase(), not the locale of the machine.
  QLocale originalLocale_;
};

void MainWindowTest::initTestCase() {
  host_ = std::make_unique<SimulatedHost>();
  QApplication::setWindowIcon(QIcon(":/tamrel.png"));
  // The expectations below are for a system that is not set up for
  // Simplified Chinese; the one test that wants it says so.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  // QLocale() copies the current default, so this has to come after setDefault(). Read earlier, it
  // would hold the machine's own locale, and cleanup() would bring that back after the first test.
  originalLocale_ = QLocale();
}

// Runs before each data row too, so rows do not depend on their order. If the host cannot be
// repaired, the QVERIFY fails here and Qt Test does not run the test body.
void MainWindowTest::init() {
  QVERIFY(host_->makeHealthy());
  setLanguage(0);
  presenter_.clear();
  // A dialog is declined unless the test says otherwise. The accepted consent test changes the
  // reply, and setting it back here keeps that answer out of the tests after it.
  presenter_.dialogReply = QDialog::Rejected;
}

// Qt Test calls this after a failed comparison as well, so tests may change the locale and the
// language without restoring them on each way out.
void MainWindowTest::cleanup() {
  QLocale::setDefault(originalLocale_);
  setLanguage(0);
}

void MainWindowTest::checksRunFromTheEventLoopAndReachReady() {
  MainWindow window(host_->stateDir(), "https://api.example.test", "ignored.exe", presenter_);
  MainWindowTestAccess access(window);
  // Nothing has processed events since the constructor, so the window must still be in its first
  // state. Built through settledWindow(), it would already have left it.
  QCOMPARE(access.uiState(), int(Initializing));
  QCOMPARE(access.statusWord()->text(), QString("Initializing…"));
  QCOMPARE(access.mainButton()->text(), QString("Checking…"));
  QVERIFY(!access.mainButton()->isEnabled());
  QCOMPARE(window.windowTitle(), QString("Tamrel"));
  QCOMPARE(window.size(), QSize(420, 680));

  // One pass has to take the window through all checks: there is no waiting or retrying here, so a
  // check that finished later would fail the next comparison.
  QCoreApplication::processEvents();
  QCOMPARE(access.uiState(), int(ReadySignedOut));
  QVERIFY(access.checksPassed());
  QCOMPARE(access.subtitle()->text(), QString("Sign in for quota"));
  QCOMPARE(access.mainButton()->text(), QString("Connect"));
  QVERIFY(access.mainButton()->isEnabled());
  // On a healthy host with consent on record the start is silent: no box and no privacy dialog.
  QVERIFY(presenter_.boxes.empty());
  QVERIFY(presenter_.dialogTitles.isEmpty());
}

// Each row names a breakage, the short code shown in brackets in the box, and the exact message.
// The stopped service and the absent one share the code "service" and differ only in the message.
void MainWindowTest::startupCheckFailureShowsErrorAndBox_data() {
  QTest::addColumn<QString>("breakage");
  QTest::addColumn<QString>("code");
  QTest::addColumn<QString>("message");
  QTest::newRow("service stopped") << "stop service" << "service"
                                   << "Background component is not running (state 1). Start the Tamrel services or "
                                      "reinstall.";
  // With no service record the query itself fails, so the message carries an error code where the
  // stopped service gives a state.
  QTest::newRow("service never installed")
      << "remove service" << "service"
      << "Background component is not installed (service query failed, code 1060). Reinstall Tamrel.";
  QTest::newRow("no Wintun library") << "remove wintun" << "driver"
                                     << "Could not load the system Wintun library (code 126). Reinstall Tamrel.";
}

void MainWindowTest::startupCheckFailureShowsErrorAndBox() {
  QFETCH(QString, breakage);
  QFETCH(QString, code);
  QFETCH(QString, message);
  // The breakage has to be in place before settledWindow(), which both builds the window and runs
  // the checks. An unknown breakage name would match none of these lines and leave the host
  // healthy.
  if (breakage == "stop service") QVERIFY(host_->reportService(tamrel::platform::SERVICE_STOPPED));
  if (breakage == "remove service") QVERIFY(host_->removeServiceRecord());
  if (breakage == "remove wintun") QVERIFY(host_->removeWintunLibrary());

  const auto window = settledWindow();
  MainWindowTestAccess access(*window);
  QCOMPARE(access.uiState(), int(Error));
  QVERIFY(!access.checksPassed());
  QCOMPARE(access.statusWord()->text(), QString("Error"));
  QCOMPARE(access.statusWord()->styleSheet(), statusWordStyle("#B3261E"));
  // The subtitle holds the bare message, while the box puts the code on a line before it: for the
  // stopped service the box text starts with "[service]", then a line break, then "Background
  // component is not running (state 1)."
  QCOMPARE(access.subtitle()->text(), message);
  QCOMPARE(access.mainButton()->text(), QString("Retry checks"));
  QVERIFY(access.mainButton()->isEnabled());
  QCOMPARE(presenter_.boxes.size(), size_t{1});
  QCOMPARE(presenter_.boxes[0].kind, QString("warning"));
  QCOMPARE(presenter_.boxes[0].title, QString("Tamrel error"));
  QCOMPARE(presenter_.boxes[0].text, "[" + code + "]\n" + message);
  QVERIFY(presenter_.dialogTitles.isEmpty());
}

// The helper is looked for next to the program, so this program runs a copy
// of itself from a folder that holds nothing else.
void MainWindowTest::helperMissingGivesInit() {
  // Declared before the process, so it is destroyed after it. QProcess ends a child that is still
  // running when it is destroyed, and Windows does not delete a program file in use, so the other
  // order could leave the folder behind.
  QTemporaryDir folder;
  QVERIFY(folder.isValid());
  const QString copy = folder.path() + "/" + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
  QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
  QVERIFY(!QFile::exists(folder.path() + "/tamrel-winclient.exe"));

  QProcess child;
  // Starts from the current environment and adds to it, so the search path and the Qt settings of
  // this run reach the copy as well. An environment holding just the marker would lose them.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(kHelperlessCopyVariable, "1");
  child.setProcessEnvironment(environment);
  // Warnings and test results arrive in one stream, so a failure below can print everything the
  // child wrote.
  child.setProcessChannelMode(QProcess::MergedChannels);
  // Naming the slot limits the child to that one test, besides the set-up slots. Without the
  // argument the copy would run the whole class, this test included, and so start a copy of its
  // own, and so on.
  child.start(copy, {"helperMissingChild"});
  // Waits up to 60 seconds. The result is false on a timeout and also when the copy could not be
  // started.
  QVERIFY(child.waitForFinished(60000));
  const QString output = QString::fromUtf8(child.readAll());
  // The exit code means something only after a normal exit, so a crash is checked for first. Qt
  // Test returns the number of failed tests, which makes 0 the good result.
  QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));
  // A skipped test also ends with exit code 0, so the PASS line is what proves the child really
  // ran its checks. The text must match Qt Test's plain log exactly: the spaces, the namespace and
  // the slot name.
  QVERIFY2(output.contains("PASS   : tamr::MainWindowTest::helperMissingChild()"), qPrintable(output));
}

// The child runs initTestCase() and init() as well, so it has a healthy simulated host of its own,
// and the helper absent from its folder is the only thing wrong. In the ordinary run of the class
// this slot is reached too, and skips.
void MainWindowTest::helperMissingChild() {
  // Tests only whether the variable is non-empty; its value does not matter.
  if (qEnvironmentVariableIsEmpty(kHelperlessCopyVariable)) QSKIP("runs only in the copy without a helper");
  const auto window = settledWindow();
  MainWindowTestAccess access(*window);
  const QString message = "Tamrel components are missing. Please reinstall Tamrel.";
  QCOMPARE(access.uiState(), int(Error));
  QCOMPARE(access.subtitle()->text(), message);
  QCOMPARE(presenter_.boxes.size(), size_t{1});
  QCOMPARE(presenter_.boxes[0].text, "[init]\n" + message);
}

// Consent is kept in two places, the consent file and the front end's own record. Both are cleared
// first, so finding both still absent at the end shows that declining wrote neither.
void MainWindowTest::declinedConsentStaysInWelcomeAndRunsNothing() {
  QVERIFY(host_->withdrawConsent());
  host_->clearFrontEndConsent();
  const auto window = settledWindow();
  MainWindowTestAccess access(*window);
  // Comparing the whole list also checks that the policy was shown exactly once.
  QCOMPARE(presenter_.dialogTitles, QStringList{"Privacy Policy"});
  QCOMPARE(access.uiState(), int(Welcome));
  QVERIFY(!access.checksPassed());
  QCOMPARE(access.statusWord()->text(), QString("Welcome"));
  QCOMPARE(access.mainButton()->text(), QString("Review Privacy Policy"));
  QVERIFY(access.mainButton()->isEnabled());
  // Declining is a choice and not a failure, so the window goes to Welcome without a warning box.
  QVERIFY(presenter_.boxes.empty());
  QVERIFY(!host_->consentFilePresent());
  QVERIFY(!host_->frontEndConsentPresent());
}

void MainWindowTest::acceptedConsentRunsTheHelperAndReachesReady() {
  QVERIFY(host_->withdrawConsent());
  host_->clearFrontEndConsent();
  // Has to be set before settledWindow(), because the dialog opens and is answered while that call
  // processes events.
  presenter_.dialogReply = QDialog::Accepted;
  const auto window = settledWindow();
  MainWindowTestAccess access(*window);
  QCOMPARE(presenter_.dialogTitles, QStringList{"Privacy Policy"});
  // The message is built with a guard because a macro argument can be evaluated even when the
  // check passes, and boxes[0] of an empty vector is out of bounds.
  QVERIFY2(presenter_.boxes.empty(), qPrintable(presenter_.boxes.empty() ? "" : presenter_.boxes[0].text));
  QCOMPARE(access.uiState(), int(ReadySignedOut));
  QVERIFY(access.checksPassed());
  QVERIFY(host_->consentFilePresent());
  QVERIFY(host_->frontEndConsentPresent());
}

// One row per state and language, with variants where the detail text or the passed checks change
// the result. The expected texts are written out in full, so rewording the window means changing
// them here too.
void MainWindowTest::displayStates_data() {
  QTest::addColumn<int>("language");
  // Needed for states that build on what the one before left on screen, such as the button text in
  // Disconnecting.
  QTest::addColumn<int>("previous");  // -1: straight from Ready
  QTest::addColumn<int>("state");
  QTest::addColumn<bool>("checksPassed");
  QTest::addColumn<QString>("detail");
  QTest::addColumn<QString>("word");
  QTest::addColumn<QString>("colour");
  QTest::addColumn<QString>("subtitle");
  QTest::addColumn<QString>("button");
  QTest::addColumn<bool>("enabled");

  // The typed parameters turn the state enumerators into int and the literals into QString before
  // they reach the row. Qt Test wants each value to have its column's type, in column order. The
  // other tables stream directly and write int(...) for that reason.
  const auto row = [](const char* name, int language, int previous, int state, bool passed, const QString& detail,
                      const QString& word, const QString& colour, const QString& subtitle, const QString& button,
                      bool enabled) {
    QTest::newRow(name) << language << previous << state << passed << detail << word << colour << subtitle << button
                        << enabled;
  };
  const QString muted = "#5C6B60", ink = "#1E2A22", green = "#2E5E3A", red = "#B3261E";

  row("en initializing", 0, -1, Initializing, false, "", "Initializing…", muted,
      "Checking components and background service…", "Checking…", false);
  row("en welcome", 0, -1, Welcome, false, "", "Welcome", ink, "Review and accept the Privacy Policy to continue.",
      "Review Privacy Policy", true);
  // ReadySignedOut has a fixed subtitle. The "stale detail" passed here must not appear;
  // ReadySignedIn in the next row shows its detail as given.
  row("en ready signed out ignores detail", 0, -1, ReadySignedOut, true, "stale detail", "Ready", ink,
      "Sign in for quota", "Connect", true);
  row("en ready signed in", 0, -1, ReadySignedIn, true, "12 GB left", "Ready", ink, "12 GB left", "Connect", true);
  row("en checking session", 0, -1, CheckingSession, true, "x", "Checking session…", muted,
      "Confirming your account before connecting.", "Checking…", false);
  row("en connecting", 0, -1, Connecting, true, "Opening the tunnel", "Connecting…", muted, "Opening the tunnel",
      "Connect", false);
  row("en connected", 0, Connecting, Connected, true, "Tokyo 2", "Connected", green, "Tokyo 2", "Disconnect", true);
  // An empty detail falls back to the default sentence; the next row passes a text and expects
  // that instead.
  row("en status unknown default", 0, Connected, StatusUnknown, true, "", "Connection status unknown", muted,
      "The background service has not confirmed the connection. You can disconnect.", "Disconnect", true);
  row("en status unknown detail", 0, Connected, StatusUnknown, true, "No answer for 5 s", "Connection status unknown",
      muted, "No answer for 5 s", "Disconnect", true);
  // Disconnecting sets no button text of its own: the expected "Disconnect" is what Connected left
  // there. Coming straight from Ready, the button would still hold Ready's text.
  row("en disconnecting keeps the button text", 0, Connected, Disconnecting, true, "Restoring routes",
      "Disconnecting…", muted, "Restoring routes", "Disconnect", false);
  // The same state twice: checksPassed alone decides whether the button offers "Retry checks" or
  // "Connect". What a press then does differs as well, see retryChecksRerunsUntilTheyPass and
  // connectAfterPassedChecksRechecksQuietly.
  row("en error before checks passed", 0, -1, Error, false, "no service", "Error", red, "no service", "Retry checks",
      true);
  row("en error after checks passed", 0, -1, Error, true, "session rejected", "Error", red, "session rejected",
      "Connect", true);

  // The Chinese rows expect Traditional characters, because the default locale is English here.
  // Details such as "d" pass through untranslated.
  row("zh initializing", 1, -1, Initializing, false, "", "初始化中…", muted, "正在檢查組件與後台服務…", "檢查中…",
      false);
  row("zh welcome", 1, -1, Welcome, false, "", "歡迎", ink, "請閱覽並接受隱私政策後繼續。", "閱覽隱私政策", true);
  row("zh ready signed out", 1, -1, ReadySignedOut, true, "stale detail", "就緒", ink, "登入以查看配額", "連線",
      true);
  row("zh ready signed in", 1, -1, ReadySignedIn, true, "剩餘 12 GB", "就緒", ink, "剩餘 12 GB", "連線", true);
  row("zh checking session", 1, -1, CheckingSession, true, "x", "正在確認會話…", muted, "正在連線前確認您的帳戶。",
      "檢查中…", false);
  row("zh connecting", 1, -1, Connecting, true, "d", "連線中…", muted, "d", "連線", false);
  row("zh connected", 1, Connecting, Connected, true, "東京 2", "已連線", green, "東京 2", "斷開", true);
  row("zh status unknown default", 1, Connected, StatusUnknown, true, "", "連線狀態未知", muted,
      "後台服務未確認連線。你可以中斷連線。", "斷開", true);
  row("zh disconnecting keeps the button text", 1, Connected, Disconnecting, true, "d", "斷線中…", muted, "d",
      "斷開", false);
  row("zh error before checks passed", 1, -1, Error, false, "d", "錯誤", red, "d", "重新檢查", true);
  row("zh error after checks passed", 1, -1, Error, true, "d", "錯誤", red, "d", "連線", true);
}

void MainWindowTest::displayStates() {
  QFETCH(int, language);
  QFETCH(int, previous);
  QFETCH(int, state);
  QFETCH(bool, checksPassed);
  QFETCH(QString, detail);
  QFETCH(QString, word);
  QFETCH(QString, colour);
  QFETCH(QString, subtitle);
  QFETCH(QString, button);
  QFETCH(bool, enabled);

  const auto window = readyWindow();
  MainWindowTestAccess access(*window);
  setLanguage(language);
  access.checksPassed() = checksPassed;
  // "before" is not the expected subtitle of any row, so a subtitle that was not replaced is
  // caught.
  if (previous >= 0) window->setUiState(previous, "before");
  // Must come after the previous state. In the Connected row that state is Connecting, which
  // resets the label; set any earlier, the sample would be gone before Connected had the chance to
  // keep it.
  access.traffic()->setText(kSampleTraffic);
  window->setUiState(state, detail);

  QCOMPARE(access.uiState(), state);
  // The drawing has to follow the same state number as the texts.
  QCOMPARE(access.tree()->state(), state);
  QCOMPARE(access.statusWord()->text(), word);
  QCOMPARE(access.statusWord()->styleSheet(), statusWordStyle(colour));
  QCOMPARE(access.subtitle()->text(), subtitle);
  QCOMPARE(access.mainButton()->text(), button);
  QCOMPARE(access.mainButton()->isEnabled(), enabled);
  // Only a connection the service confirmed keeps its traffic figures.
  const QString reset_traffic = language == 0 ? "Traffic not confirmed" : "尚未確認流量";
  QCOMPARE(access.traffic()->text(), state == Connected ? QString(kSampleTraffic) : reset_traffic);
}

// Simplified characters need three things at once: the Chinese display, a default locale in
// Simplified Han script, and the StatusUnknown state. The first row has all three, and each of the
// others lacks one.
void MainWindowTest::statusUnknownFollowsSimplifiedHanLocale_data() {
  QTest::addColumn<QLocale>("locale");
  QTest::addColumn<int>("language");
  QTest::addColumn<int>("state");
  QTest::addColumn<QString>("word");
  QTest::addColumn<QString>("subtitle");
  QTest::addColumn<QString>("button");
  const QLocale mainland(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China);
  const QLocale taiwan(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::Taiwan);
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  QTest::newRow("Chinese on a Simplified Han system") << mainland << 1 << int(StatusUnknown) << "连接状态未知"
                                                      << "后台服务未确认连接。你可以断开连接。"
                                                      << "断开";
  QTest::newRow("Chinese on a Traditional Han system") << taiwan << 1 << int(StatusUnknown) << "連線狀態未知"
                                                       << "後台服務未確認連線。你可以中斷連線。"
                                                       << "斷開";
  QTest::newRow("Chinese on an English system") << english << 1 << int(StatusUnknown) << "連線狀態未知"
                                                << "後台服務未確認連線。你可以中斷連線。"
                                                << "斷開";
  QTest::newRow("English on a Simplified Han system")
      << mainland << 0 << int(StatusUnknown) << "Connection status unknown"
      << "The background service has not confirmed the connection. You can disconnect."
      << "Disconnect";
  // Same locale and language as the first row, but Connected has Traditional texts only. Its
  // subtitle is empty because Connected shows its detail and the test passes none.
  QTest::newRow("other states stay Traditional") << mainland << 1 << int(Connected) << "已連線"
                                                 << ""
                                                 << "斷開";
}

void MainWindowTest::statusUnknownFollowsSimplifiedHanLocale() {
  QFETCH(QLocale, locale);
  QFETCH(int, language);
  QFETCH(int, state);
  QFETCH(QString, word);
  QFETCH(QString, subtitle);
  QFETCH(QString, button);
  const auto window = readyWindow();
  MainWindowTestAccess access(*window);
  // The locale changes after the window is built, so the window has to read it when it draws the
  // state. A choice made once in the constructor would see the English default and fail the first
  // row.
  QLocale::setDefault(locale);
  setLanguage(language);
  window->setUiState(state, "");
  QCOMPARE(access.statusWord()->text(), word);
  QCOMPARE(access.subtitle()->text(), subtitle);
  QCOMPARE(access.mainButton()->text(), button);
}

// An exit that is pending or under way disables the main button in each state listed. An update
// disables it too, except where it says Disconnect, so a member can still end a connection while
// the update runs. The last row is the control: with no flag the button works.
void MainWindowTest::globalDisableRule_data() {
  QTest::addColumn<QString>("flag");
  QTest::addColumn<int>("state");
  QTest::addColumn<bool>("enabled");
  QTest::newRow("exit pending in Connected") << "exitPending" << int(Connected) << false;
  QTest::newRow("exit pending in Ready") << "exitPending" << int(ReadySignedOut) << false;
  QTest::newRow("quitting in Status unknown") << "quitAllowed" << int(StatusUnknown) << false;
  QTest::newRow("quitting in Error") << "quitAllowed" << int(Error) << false;
  QTest::newRow("update in Ready signed out") << "updateBusy" << int(ReadySignedOut) << false;
  QTest::newRow("update in Ready signed in") << "updateBusy" << int(ReadySignedIn) << false;
  QTest::newRow("update in Error") << "updateBusy" << int(Error) << false;
  QTest::newRow("update in Welcome") << "updateBusy" << int(Welcome) << false;
  QTest::newRow("update in Connected keeps Disconnect") << "updateBusy" << int(Connected) << true;
  QTest::newRow("update in Status unknown keeps Disconnect") << "updateBusy" << int(StatusUnknown) << true;
  QTest::newRow("no flag in Ready") << "" << int(ReadySignedOut) << true;
}

void MainWindowTest::globalDisableRule() {
  QFETCH(QString, flag);
  QFETCH(int, state);
  QFETCH(bool, enabled);
  const auto window = readyWindow();
  MainWindowTestAccess access(*window);
  if (flag == "exitPending") access.exitPending() = true;
  if (flag == "quitAllowed") access.quitAllowed() = true;
  if (flag == "updateBusy") access.updateBusy() = true;
  // The flags are plain fields set from outside and change nothing on screen by themselves;
  // drawing a state is what applies them to the buttons.
  window->setUiState(state, "detail");
  QCOMPARE(access.mainButton()->isEnabled(), enabled);
  // The account button follows the same gates whatever the state.
  QCOMPARE(access.accountButton()->isEnabled(), flag.isEmpty());
}

// The badge texts have an order of precedence: a verified session first, then a running check,
// then a rejection, then a merely saved session. Rows with two conditions at once pin that order.
// The button text depends on whether there is a token and on a sign-in in progress.
void MainWindowTest::accountHeader_data() {
  QTest::addColumn<int>("language");
  QTest::addColumn<QString>("token");
  QTest::addColumn<QString>("nickname");
  QTest::addColumn<QStringList>("flags");
  QTest::addColumn<int>("rejection");
  QTest::addColumn<int>("state");
  QTest::addColumn<QString>("accountText");
  QTest::addColumn<bool>("accountEnabled");
  QTest::addColumn<QString>("badge");

  // An int rather than the enumerator, so that it fits the state column when streamed.
  const int ready = ReadySignedIn;
  QTest::newRow("signed out") << 0 << "" << "" << QStringList{} << 0 << int(ReadySignedOut) << "Sign in" << true
                              << "Sign in for quota";
  QTest::newRow("signed out, zh") << 1 << "" << "" << QStringList{} << 0 << int(ReadySignedOut) << "登入" << true
                                  << "登入以查看配額";
  // Before there is a token, a sign-in in progress changes and disables the button but leaves the
  // badge as it is for a signed-out member.
  QTest::newRow("signing in") << 0 << "" << "" << QStringList{"signingIn"} << 0 << int(ReadySignedOut)
                              << "Signing in…" << false << "Sign in for quota";
  QTest::newRow("signing in, zh") << 1 << "" << "" << QStringList{"signingIn"} << 0 << int(ReadySignedOut)
                                  << "登入中…" << false << "登入以查看配額";
  QTest::newRow("verified with nickname") << 0 << "tok" << "Mei" << QStringList{"verified"} << 0 << ready
                                          << "Account" << true << "Mei";
  QTest::newRow("verified without nickname") << 0 << "tok" << "" << QStringList{"verified"} << 0 << ready
                                             << "Account" << true << "Verified member";
  QTest::newRow("verified without nickname, zh") << 1 << "tok" << "" << QStringList{"verified"} << 0 << ready
                                                 << "帳戶" << true << "已驗證會員";
  // The badge shows the nickname, yet the running check still disables the button: the two are
  // decided separately.
  QTest::newRow("verified wins over a running check")
      << 0 << "tok" << "Mei" << QStringList{"verified", "checking"} << 0 << ready << "Account" << false << "Mei";
  QTest::newRow("checking") << 0 << "tok" << "Mei" << QStringList{"checking"} << 0 << ready << "Account" << false
                            << "Checking your session…";
  QTest::newRow("checking wins over a rejection") << 1 << "tok" << "" << QStringList{"checking"} << 1 << ready
                                                  << "帳戶" << false << "正在確認您的會話…";
  QTest::newRow("rejected by the server") << 0 << "tok" << "Mei" << QStringList{} << 1 << ready << "Account" << true
                                          << "Sign in again to use this account";
  // Rejections 1 and 2 have different causes but ask for the same thing, signing in again, so the
  // badge does not tell them apart.
  QTest::newRow("reply for another account") << 1 << "tok" << "" << QStringList{} << 2 << ready << "帳戶" << true
                                             << "請重新登入以使用此帳戶";
  QTest::newRow("saved, not verified") << 0 << "tok" << "Mei" << QStringList{} << 0 << ready << "Account" << true
                                       << "Saved session not verified";
  // The state alone disables the button here. The badge goes by the checkingSession flag, which is
  // not set, and so it does not say that a check is running.
  QTest::newRow("in the CheckingSession state") << 0 << "tok" << "" << QStringList{} << 0 << int(CheckingSession)
                                                << "Account" << false << "Saved session not verified";
  QTest::newRow("update busy") << 0 << "" << "" << QStringList{"updateBusy"} << 0 << int(ReadySignedOut)
                               << "Sign in" << false << "Sign in for quota";
  QTest::newRow("exit pending") << 0 << "tok" << "" << QStringList{"exitPending"} << 0 << ready << "Account" << false
                                << "Saved session not verified";
  QTest::newRow("quitting") << 0 << "" << "" << QStringList{"quitAllowed"} << 0 << int(ReadySignedOut) << "Sign in"
                            << false << "Sign in for quota";
}

void MainWindowTest::accountHeader() {
  QFETCH(int, language);
  QFETCH(QString, token);
  QFETCH(QString, nickname);
  QFETCH(QStringList, flags);
  QFETCH(int, rejection);
  QFETCH(int, state);
  QFETCH(QString, accountText);
  QFETCH(bool, accountEnabled);
  QFETCH(QString, badge);

  const auto window = readyWindow();
  MainWindowTestAccess access(*window);
  setLanguage(language);
  access.session().token = token;
  access.session().nickname = nickname;
  // Each flag is assigned whether or not the row lists it, so it never rests on what start-up left
  // behind.
  access.signingIn() = flags.contains("signingIn");
  access.checkingSession() = flags.contains("checking");
  access.sessionVerified() = flags.contains("verified");
  access.updateBusy() = flags.contains("updateBusy");
  access.exitPending() = flags.contains("exitPending");
  access.quitAllowed() = flags.contains("quitAllowed");
  access.sessionRejection() = rejection;
  // A wrong text on purpose, to prove that drawing a state rewrites this button too. The expected
  // text is the same in both languages.
  access.languageButton()->setText("stale");
  window->setUiState(state, "");

  QCOMPARE(access.accountButton()->text(), accountText);
  QCOMPARE(access.accountButton()->isEnabled(), accountEnabled);
  QCOMPARE(access.accountBadge()->text(), badge);
  QCOMPARE(access.languageButton()->text(), QString("EN ⇄ 繁體"));
}

// Dialogs are counted over the whole test: one at start-up, one more for the first press, and none
// for the second press, which fails at the service check before consent is asked for. The total
// stays at 2.
void MainWindowTest::welcomeButtonRerunsEveryCheck() {
  QVERIFY(host_->withdrawConsent());
  const auto window = settledWindow();
  MainWindowTestAccess access(*window);
  QCOMPARE(access.uiState(), int(Welcome));

  // click() runs the slot before it returns, so the result can be compared without processing
  // events.
  access.mainButton()->click();
  QCOMPARE(presenter_.dialogTitles.size(), 2);
  QCOMPARE(access.uiState(), int(Welcome));
  QVERIFY(presenter_.boxes.empty());

  // The re-run starts from the first check, not at the consent.
  QVERIFY(host_->reportService(tamrel::platform::SERVICE_STOPPED));
  access.mainButton()->click();
  QCOMPARE(access.uiState(), int(Error));
  QCOMPARE(presenter_.dialogTitles.size(), 2);
  QCOMPARE(presenter_.boxes.size(), size_t{1});
  QVERIFY(presenter_.boxes[0].text.startsWith("[service]\n"));
}

// This retry is the loud one: each failed run shows a box. Start-up gives the first and the failed
// press the second; the press after the repair adds none, so the count stays at 2.
void MainWindowTest::retryChecksRerunsUntilTheyPass() {
  QVERIFY(host_->reportService(tamrel::platform::SERVICE_STOPPED));
  const auto window = settledWindow();
  MainWindowTestAccess access(*window);
  QCOMPARE(access.mainButton()->text(), QString("Retry checks"));

  access.mainButton()->click();
  QCOMPARE(access.uiState(), int(Error));
  QCOMPARE(presenter_.boxes.size(), size_t{2});

  QVERIFY(host_->reportService(tamrel::platform::SERVICE_RUNNING));
  access.mainButton()->click();
  QCOMPARE(access.uiState(), int(ReadySignedOut));
  QVERIFY(access.checksPassed());
  QCOMPARE(presenter_.boxes.size(), size_t{2});
}

void MainWindowTest::connectAfterPassedChecksRechecksQuietly_data() {
  QTest::addColumn<QString>("breakage");
  QTest::addColumn<int>("state");
  QTest::addColumn<QString>("detail");
  QTest::addColumn<bool>("checksPassed");
  // Which dialogs the press opened, in order; an empty list means that it got no further than the
  // checks.
  QTest::addColumn<QStringList>("dialogs");
  // Signed out, a press that passes the checks asks the member to sign in.
  QTest::newRow("nothing broken") << "" << int(Error) << "session rejected" << true << QStringList{"Sign in"};
  QTest::newRow("service stopped") << "stop service" << int(Error)
                                   << "Background component is not running (state 1). Start the Tamrel services or "
                                      "reinstall."
                                   << false << QStringList{};
  QTest::newRow("library gone") << "remove wintun" << int(Error)
                                << "Could not load the system Wintun library (code 126). Reinstall Tamrel." << false
                                << QStringList{};
  // Withdrawn consent leads to Welcome without opening the policy, unlike a press in Welcome
  // itself, which shows it at once.
  QTest::newRow("consent withdrawn") << "withdraw consent" << int(Welcome) << "" << false << QStringList{};
}

// From Error with the checks passed, the button says Connect and the press
// goes down the connect road, whose first step repeats the quick checks and
// reports a failure only in the display.
void MainWindowTest::connectAfterPassedChecksRechecksQuietly() {
  QFETCH(QString, breakage);
  QFETCH(int, state);
  QFETCH(QString, detail);
  QFETCH(bool, checksPassed);
  QFETCH(QStringList, dialogs);
  // The window has to pass its checks before the host is broken: checksPassed must be true for
  // Error to offer "Connect" and not "Retry checks".
  const auto window = readyWindow();
  MainWindowTestAccess access(*window);
  window->setUiState(Error, "session rejected");
  QCOMPARE(access.mainButton()->text(), QString("Connect"));
  if (breakage == "stop service") QVERIFY(host_->reportService(tamrel::platform::SERVICE_STOPPED));
  if (breakage == "remove wintun") QVERIFY(host_->removeWintunLibrary());
  if (breakage == "withdraw consent") QVERIFY(host_->withdrawConsent());

  access.mainButton()->click();
  // With nothing broken the press gets as far as the sign-in dialog, which the presenter declines,
  // and the window stays in Error with its old detail.
  QCOMPARE(access.uiState(), state);
  QCOMPARE(access.uiDetail(), detail);
  QCOMPARE(access.checksPassed(), checksPassed);
  QVERIFY(presenter_.boxes.empty());
  QCOMPARE(presenter_.dialogTitles, dialogs);
}

// Two kinds of row: states in which a press has no action, with or without passed checks, and
// states that would act if a flag did not hold them back.
void MainWindowTest::mainButtonDoesNothing_data() {
  QTest::addColumn<int>("state");
  QTest::addColumn<bool>("checksPassed");
  QTest::addColumn<QString>("flag");
  QTest::newRow("Connecting") << int(Connecting) << true << "";
  QTest::newRow("Disconnecting") << int(Disconnecting) << true << "";
  QTest::newRow("CheckingSession") << int(CheckingSession) << true << "";
  QTest::newRow("Initializing, checks not passed") << int(Initializing) << false << "";
  QTest::newRow("Connecting, checks not passed") << int(Connecting) << false << "";
  QTest::newRow("Error while an exit is pending") << int(Error) << false << "exitPending";
  QTest::newRow("Welcome while quitting") << int(Welcome) << false << "quitAllowed";
  QTest::newRow("Ready during an update") << int(ReadySignedOut) << true << "updateBusy";
  QTest::newRow("Ready while a session check runs") << int(ReadySignedIn) << true << "checkingSession";
}

// The host is broken first, so any check the press ran would move the
// window to Error or show a box.
void MainWindowTest::mainButtonDoesNothing() {
  QFETCH(int, state);
  QFETCH(bool, checksPassed);
  QFETCH(QString, flag);
  const auto window = readyWindow();
  MainWindowTestAccess access(*window);
  // Only after readyWindow(), which needs a healthy host to reach Ready.
  QVERIFY(host_->reportService(tamrel::platform::SERVICE_STOPPED));
  access.checksPassed() = checksPassed;
  access.exitPending() = flag == "exitPending";
  access.quitAllowed() = flag == "quitAllowed";
  access.updateBusy() = flag == "updateBusy";
  access.checkingSession() = flag == "checkingSession";
  window->setUiState(state, "before");

  // The slot is called directly because click() does nothing on a disabled button, and the button
  // is disabled in several of these states. This way the slot's own refusal is tested.
  window->onConnectClicked();
  QCOMPARE(access.uiState(), state);
  // Error and Welcome would look unchanged by state alone if a check ran and ended there again, so
  // the detail has to survive as well.
  QCOMPARE(access.uiDetail(), QString("before"));
  QCOMPARE(access.checksPassed(), checksPassed);
  QVERIFY(presenter_.boxes.empty());
  QVERIFY(presenter_.dialogTitles.isEmpty());
}

void MainWindowTest::languageToggledTwiceReturnsToEnglish() {
  const auto window = readyWindow();
  MainWindowTestAccess access(*window);
  // Fetched once and read again after each toggle, so the test relies on the window keeping the
  // same menu object.
  QMenu* menu = access.tray()->contextMenu();
  QVERIFY(menu != nullptr);
  const auto menuTexts = [menu] {
    QStringList texts;
    for (const QAction* action : menu->actions()) texts << action->text();
    return texts;
  };
  // The empty text in the middle is the separator, which is an action as well. The menu is
  // expected to stay in English in both languages.
  const QStringList english_menu{"Show main window", "", "Exit"};
  // Reads the labels afresh on each call, so the same lambda serves before and after a toggle.
  const auto windowTexts = [&access] {
    return QStringList{access.statusWord()->text(),    access.subtitle()->text(),     access.traffic()->text(),
                       access.mainButton()->text(),    access.accountButton()->text(), access.accountBadge()->text(),
                       access.languageButton()->text()};
  };
  const QStringList english = windowTexts();
  // Checks the snapshot itself before it serves as the reference; otherwise a wrong text that came
  // back unchanged would pass.
  QCOMPARE(english, (QStringList{"Ready", "Sign in for quota", "Traffic not confirmed", "Connect", "Sign in",
                                 "Sign in for quota", "EN ⇄ 繁體"}));

  access.languageButton()->click();
  QCOMPARE(displayLanguage(), 1);
  QCOMPARE(windowTexts(),
           (QStringList{"就緒", "登入以查看配額", "尚未確認流量", "連線", "登入", "登入以查看配額", "EN ⇄ 繁體"}));
  QCOMPARE(menuTexts(), english_menu);

  access.languageButton()->click();
  QCOMPARE(displayLanguage(), 0);
  QCOMPARE(windowTexts(), english);
  QCOMPARE(menuTexts(), english_menu);
}

// An error detail is kept as finished text in the language it was made in. A toggle redraws the
// status word and the button from the state, but has no translation for the detail and shows it as
// it was.
void MainWindowTest::errorDetailKeepsItsLanguage() {
  QVERIFY(host_->reportService(tamrel::platform::SERVICE_STOPPED));
  const auto window = settledWindow();
  MainWindowTestAccess access(*window);
  const QString message =
      "Background component is not running (state 1). Start the Tamrel services or reinstall.";
  QCOMPARE(access.subtitle()->text(), message);

  window->onLangClicked();
  QCOMPARE(access.statusWord()->text(), QString("錯誤"));
  QCOMPARE(access.mainButton()->text(), QString("重新檢查"));
  QCOMPARE(access.subtitle()->text(), message);
}

void MainWindowTest::showErrorFillsSubtitleAndBox_data() {
  QTest::addColumn<int>("language");
  QTest::addColumn<QString>("code");
  QTest::addColumn<QString>("message");
  QTest::addColumn<QString>("title");
  QTest::addColumn<QString>("text");
  QTest::newRow("service, en") << 0 << "service" << "Background component status query failed (code 5)."
                               << "Tamrel error"
                               << "[service]\nBackground component status query failed (code 5).";
  QTest::newRow("disconnect, zh") << 1 << "disconnect" << "無法確認斷線。" << "Tamrel 錯誤"
                                  << "[disconnect]\n無法確認斷線。";
  // The message comes from elsewhere and may contain % signs. Inserting the code and the message
  // by chained arg() calls could take the %1 in the message for a place to fill, so this row
  // expects it back unaltered.
  QTest::newRow("message with placeholders kept as written")
      << 0 << "privacy-save" << "100% failed at %1 %2" << "Tamrel error" << "[privacy-save]\n100% failed at %1 %2";
}

// showError alone reports without changing the display state.
void MainWindowTest::showErrorFillsSubtitleAndBox() {
  QFETCH(int, language);
  QFETCH(QString, code);
  QFETCH(QString, message);
  QFETCH(QString, title);
  QFETCH(QString, text);
  const auto window = readyWindow();
  MainWindowTestAccess access(*window);
  setLanguage(language);
  window->showError(code, message);
  // The window still counts as Ready while its subtitle shows the error; a caller that wants the
  // Error state has to set it separately.
  QCOMPARE(access.uiState(), int(ReadySignedOut));
  QCOMPARE(access.subtitle()->text(), message);
  QCOMPARE(presenter_.boxes.size(), size_t{1});
  QCOMPARE(presenter_.boxes[0].kind, QString("warning"));
  QCOMPARE(presenter_.boxes[0].title, title);
  QCOMPARE(presenter_.boxes[0].text, text);
}

// The policy version is written out in the expected text, so a new version has to be entered in
// both rows.
void MainWindowTest::settingsBox_data() {
  QTest::addColumn<int>("language");
  QTest::addColumn<QString>("title");
  QTest::addColumn<QString>("text");
  QTest::newRow("en") << 0 << "Settings" << "Privacy policy version: 2026-12-05";
  QTest::newRow("zh") << 1 << "設定" << "隱私政策版本：2026-12-05";
}

void MainWindowTest::settingsBox() {
  QFETCH(int, language);
  QFETCH(QString, title);
  QFETCH(QString, text);
  const auto window = readyWindow();
  MainWindowTestAccess access(*window);
  setLanguage(language);
  access.settingsButton()->click();
  QCOMPARE(presenter_.boxes.size(), size_t{1});
  // Told apart from the "warning" kind that showError uses.
  QCOMPARE(presenter_.boxes[0].kind, QString("information"));
  QCOMPARE(presenter_.boxes[0].title, title);
  QCOMPARE(presenter_.boxes[0].text, text);
}

void MainWindowTest::closeHidesUntilQuitting() {
  const auto window = readyWindow();
  MainWindowTestAccess access(*window);
  // Replaces the real query, so the result does not depend on whether the test machine has a tray.
  // The lambda captures nothing, as it must to convert to the plain function pointer that is
  // expected.
  access.setSystemTrayAvailable([] { return true; });
  window->show();
  QVERIFY(QTest::qWaitForWindowExposed(window.get()));
  // close() returns false when the window refuses the close event. With a tray to come back from,
  // the window hides and the program goes on.
  QVERIFY(!window->close());
  QVERIFY(window->isHidden());
  QVERIFY(access.tray()->isVisible());

  window->show();
  // Changes the answer to the next close: quitAllowed is set, the tray icon is gone, and close()
  // is accepted where it was refused before.
  window->quitNow();
  QVERIFY(access.quitAllowed());
  QVERIFY(!access.exitPending());
  QVERIFY(!access.tray()->isVisible());
  QVERIFY(window->close());
}

void MainWindowTest::closeWithoutATrayQuits() {
  const auto window = readyWindow();
  MainWindowTestAccess access(*window);
  access.setSystemTrayAvailable([] { return false; });
  window->show();
  QVERIFY(QTest::qWaitForWindowExposed(window.get()));
  // The close is refused here too, but for another reason: it starts the quit instead of hiding
  // the window, which would leave no way back without a tray. The quit shows in quitAllowed and in
  // the hidden icon.
  QVERIFY(!window->close());
  QVERIFY(access.quitAllowed());
  QVERIFY(!access.tray()->isVisible());
}

// Reasons travel as int to match the column and are cast back in the test. Only the two ordinary
// clicks bring the window up; the others must leave it hidden.
void MainWindowTest::trayActivation_data() {
  QTest::addColumn<int>("reason");
  QTest::addColumn<bool>("shows");
  QTest::newRow("single click") << int(QSystemTrayIcon::Trigger) << true;
  QTest::newRow("double click") << int(QSystemTrayIcon::DoubleClick) << true;
  QTest::newRow("context menu") << int(QSystemTrayIcon::Context) << false;
  QTest::newRow("middle click") << int(QSystemTrayIcon::MiddleClick) << false;
  QTest::newRow("unknown") << int(QSystemTrayIcon::Unknown) << false;
}

void MainWindowTest::trayActivation() {
  QFETCH(int, reason);
  QFETCH(bool, shows);
  const auto window = readyWindow();
  // Leaves the window both hidden and minimised. Hiding keeps the minimised state, so a plain
  // show() would bring it back minimised, and the handler has to undo both.
  window->showMinimized();
  window->hide();
  window->onTrayActivated(QSystemTrayIcon::ActivationReason(reason));
  QCOMPARE(window->isVisible(), shows);
  // Checked only for a window that was shown, since a hidden one rightly keeps its minimised
  // state.
  if (shows) QVERIFY(!window->isMinimized());
}

void MainWindowTest::trayMenuIsBuiltOnce() {
  const auto window = readyWindow();
  MainWindowTestAccess access(*window);
  QSystemTrayIcon* first = access.tray();
  // The window already has its icon, so this second call must leave it in place.
  window->createTrayIcon();
  QCOMPARE(access.tray(), first);
  // The pointer alone would miss a second icon that was created under the window but not stored;
  // counting the children finds it.
  QCOMPARE(window->findChildren<QSystemTrayIcon*>().size(), 1);
  QCOMPARE(first->toolTip(), QString("Tamrel"));

  const QList<QAction*> actions = first->contextMenu()->actions();
  // Three with the separator, which sits at index 1; "Show main window" is 0 and "Exit" is 2.
  QCOMPARE(actions.size(), 3);
  actions[0]->trigger();
  QVERIFY(window->isVisible());
  // With no connection to take down, Exit reaches the quit within trigger(), with no events
  // processed in between.
  actions[2]->trigger();
  QVERIFY(access.quitAllowed());
}

}  // namespace tamr

// Supplies the main() that creates the QApplication and reads the command line, which is how the
// copy started by helperMissingGivesInit() is told to run a single slot. The .moc file included
// after it is needed because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(tamr::MainWindowTest)
#include "main_window_test.moc"
