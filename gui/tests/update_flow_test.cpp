// The update flow through the helper: the install-location rule, one
// bounded helper run and its reply, the check and its button, the gate
// before staging, and a whole update from a local HTTPS server through the
// helper's own stage to the elevated launch.
#include <signal.h>

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/testsupport/scoped_environment.h"
#include "cmd/tamrel-winclient/updates/tests/update_fixture.h"
#include "gui/display_language.h"
#include "gui/install_location.h"
#include "gui/main_window.h"
#include "gui/update_helper.h"
#include "gui/update_texts.h"
#include "http/client.h"
#include "main_window_access.h"
#include "platform/fileapi.h"
#include "platform/kernel32.h"
#include "platform/shell32.h"
#include "platform/testsupport/recording_launcher.h"
#include "recording_presenter.h"
#include "simulated_host.h"
#include "testpeers/http/scripted_server.h"
#include "testpeers/stream_certs.h"
#include "update_flow_access.h"
#include "update_helper_environment.h"
#include "update_installation.h"
#include "update_window_fixture.h"

namespace tamr {
namespace {

using tamrel::base::testsupport::ScopedEnvironment;
using testing::SimulatedHost;
using testing::SimulatedInstallation;
namespace win = tamrel::platform;

// Serves both as the ceiling for waiting on a condition and as the helper's own time limit in rows
// that must not time out. Waits end as soon as their condition holds, so a passing run does not
// spend these 20 seconds.
constexpr int kWaitMs = 20000;
// The digits are kOfferedBuild written out, and the stage's --expected-build argument and the
// launched file's pattern spell them out again. A new build number has to be changed in all these
// places.
constexpr char kDownloadPath[] = "/downloads/tamrel-setup-2026121300725.exe";

// Counts the callbacks instead of only noting that one came, so that a run which reports twice
// fails the callers' comparison with 1.
struct HelperAnswer {
  int calls = 0;
  QJsonObject data;
  QString error;
};

// One helper run to its end: the callback and then the process object's
// deletion, after which no further callback could come.
HelperAnswer runHelper(const QStringList& arguments, int limit_ms) {
  // Declared before owner and so destroyed after it: a callback fired while the owner and its
  // process objects go away still writes into a live object.
  HelperAnswer answer;
  QObject owner;
  runUpdateHelper(&owner, arguments, limit_ms, [&answer](const QJsonObject& data, const QString& error) {
    ++answer.calls;
    answer.data = data;
    answer.error = error;
  });
  // Both conditions are needed. A refused run may never create a process, so an empty child list
  // alone could be true too early, and the callback alone would not show that the process is gone.
  // If no callback comes in time, calls stays 0 and the caller's check reports it.
  [[maybe_unused]] const bool ended =
      QTest::qWaitFor([&] { return answer.calls > 0 && owner.findChildren<QProcess*>().isEmpty(); }, kWaitMs);
  return answer;
}

// Puts the text into the envelope unescaped, so it must be valid JSON itself: {"available":false}
// becomes {"ok":true,"data":{"available":false}}.
QByteArray checkReply(const char* data) { return QByteArray(R"({"ok":true,"data":)") + data + "}"; }

// A helper that answers with the contents of a file the test rewrites,
// hangs when the file says "hang", and notes every run's arguments.
QByteArray replayingHelper(const QString& scratch) {
  // The run is noted before the reply is read, so a run that hangs is counted too. exec puts sleep
  // in the shell's own process, so killing the helper leaves no child behind. The last cat passes
  // the reply on byte for byte, including blanks and oversized content.
  return QString("echo \"$@\" >> '%1/runs'\n"
                 "if [ \"$(cat '%1/reply')\" = hang ]; then exec sleep 600; fi\n"
                 "cat '%1/reply'")
      .arg(scratch)
      .toUtf8();
}

// Looks the box up by object name among the window's descendants and gives nullptr when there is
// none. Boxes shown through the presenter are not found here; those are in presenter().boxes.
QMessageBox* openBox(MainWindow& window, const char* name) { return window.findChild<QMessageBox*>(name); }

// Sorted, so that the order in which the box keeps its buttons does not matter. Expected lists
// must therefore be in alphabetical order, as in "Disconnect Tamrel", "Later".
QStringList buttonTexts(QMessageBox* box) {
  QStringList texts;
  for (QAbstractButton* button : box->buttons()) texts.append(button->text());
  texts.sort();
  return texts;
}

// Returns right after the click, because the slots it runs may close the box, and neither the box
// nor its button list is touched again.
void clickButton(QMessageBox* box, const QString& text) {
  for (QAbstractButton* button : box->buttons()) {
    if (button->text() == text) {
      button->click();
      return;
    }
  }
  // Records the failure and leaves this function only; the calling test goes on to its next line.
  QFAIL(qPrintable("no button " + text));
}

}  // namespace

// Qt Test runs the private slots: initTestCase and cleanupTestCase once, init and cleanup around
// each data row, and a slot ending in _data to fill the table of the test it is named after. One
// fixture serves the whole run, while the installation inside it can be replaced by a single case.
class UpdateFlowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();
  void cleanupTestCase();

  void installLocationStatusFollowsTheRecord_data();
  void installLocationStatusFollowsTheRecord();
  void helperReplies_data();
  void helperReplies();
  void helperOutsideTheStandardInstallationNeverRuns_data();
  void helperOutsideTheStandardInstallationNeverRuns();
  void helperIsKilledAtItsLimits_data();
  void helperIsKilledAtItsLimits();
  void realClientRefusalIsAFailedRun();
  void closingTheWindowDuringACheckEndsTheHelper();

  void checkAtStartupIsSilent_data();
  void checkAtStartupIsSilent();
  void retryFromTheButtonReportsItsResult_data();
  void retryFromTheButtonReportsItsResult();
  void registeredElsewhereOffersOnlyTheMigrationNotice();
  void installNowWithoutRestorationIsBlocked_data();
  void installNowWithoutRestorationIsBlocked();
  void stagedBuildThatDiffersFromTheOfferIsNotLaunched();

  void stagedUpdateReachesTheLauncher_data();
  void stagedUpdateReachesTheLauncher();

 private:
  // A window on the healthy host that ran its start-up checks (and with
  // them the first update check) from the event loop.
  std::unique_ptr<MainWindow> startWindow(int check_limit_ms = kUpdateCheckLimitMs);
  void writeReply(const QByteArray& reply);
  QStringList helperRuns();

  // These accessors look the object up on each call, since some cases replace the installation
  // half way. Do not keep a reference to it across such a replacement.
  SimulatedHost& host() { return *fixture_->host; }
  SimulatedInstallation& install() { return *fixture_->install; }
  testing::RecordingPresenter& presenter() { return fixture_->presenter; }

  // Holds a value only between initTestCase and cleanupTestCase; the accessors above dereference
  // it without a check.
  std::optional<testing::UpdateWindowFixture> fixture_;
};

void UpdateFlowTest::initTestCase() { fixture_.emplace(); }

void UpdateFlowTest::init() { fixture_->beginCase(); }

void UpdateFlowTest::cleanup() { fixture_->endCase(); }

void UpdateFlowTest::cleanupTestCase() { fixture_.reset(); }

std::unique_ptr<MainWindow> UpdateFlowTest::startWindow(int check_limit_ms) {
  auto window = fixture_->openWindow();
  // Has to come before the events are processed: the start-up check is started from the event
  // loop, so the first helper run already gets this limit.
  UpdateFlowTestAccess(*window).limits().checkMs = check_limit_ms;
  // Lets the queued start-up work begin. Without it the wait below could find no process yet and
  // end before the check had started.
  QCoreApplication::processEvents();
  [[maybe_unused]] const bool ended =
      QTest::qWaitFor([&] { return window->findChildren<QProcess*>().isEmpty(); }, kWaitMs);
  // Puts unexpected start-up boxes in the log, so that a later failed count of boxes can be
  // explained from the output.
  for (const auto& box : presenter().boxes) qWarning("start-up box: %s", qPrintable(box.text));
  return window;
}

// Replaces the whole content, so a short reply keeps no tail of a longer one before it. The file
// is closed on return, which flushes it before a helper started afterwards reads it.
void UpdateFlowTest::writeReply(const QByteArray& reply) {
  QFile file(install().scratchDir() + "/reply");
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  QCOMPARE(file.write(reply), reply.size());
}

// Gives one entry per run, in order, holding its arguments joined by blanks, for example
// "qt-update-stage --expected-build 2026121300725".
QStringList UpdateFlowTest::helperRuns() {
  QFile file(install().scratchDir() + "/runs");
  // The file appears with the first run, so failing to open it means that no helper has run, not
  // that the test is broken.
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

// Status 1 needs the record and the running program both in the standard folder. Status 2 means
// that they agree on another folder. Any other combination in these rows, such as a missing,
// relative or dangling record, gives 0.
void UpdateFlowTest::installLocationStatusFollowsTheRecord_data() {
  QTest::addColumn<QString>("registered");  // empty: no record
  QTest::addColumn<QString>("runningFrom");
  QTest::addColumn<QString>("linkedTo");  // Program Files\Tamrel is a link to this folder
  QTest::addColumn<int>("status");
  QTest::newRow("standard") << "C:\\Program Files\\Tamrel" << "C:\\Program Files\\Tamrel" << "" << 1;
  QTest::newRow("no record") << "" << "C:\\Program Files\\Tamrel" << "" << 0;
  QTest::newRow("relative record") << "Program Files\\Tamrel" << "C:\\Program Files\\Tamrel" << "" << 0;
  QTest::newRow("record of a missing folder") << "C:\\Tamrel" << "C:\\Program Files\\Tamrel" << "" << 0;
  QTest::newRow("running from another folder") << "C:\\Program Files\\Tamrel" << "C:\\Apps\\Tamrel" << "" << 0;
  QTest::newRow("registered elsewhere, running there") << "C:\\Apps\\Tamrel" << "C:\\Apps\\Tamrel" << "" << 2;
  // The record has the standard name and leads to the folder the program runs from, yet the result
  // is 0: a link in place of the standard folder counts neither as standard nor as registered
  // elsewhere.
  QTest::newRow("standard name linked elsewhere")
      << "C:\\Program Files\\Tamrel" << "C:\\Apps\\Tamrel" << "C:\\Apps\\Tamrel" << 0;
}

void UpdateFlowTest::installLocationStatusFollowsTheRecord() {
  QFETCH(QString, registered);
  QFETCH(QString, runningFrom);
  QFETCH(QString, linkedTo);
  QFETCH(int, status);
  fixture_->install.reset();
  fixture_->install.emplace(host().root() + "/drive");  // without the record init() made
  // Made for every row, so that rows naming C:\Apps\Tamrel refer to a real folder. C:\Tamrel is
  // left out on purpose, for the row whose record points at nothing.
  QVERIFY(QDir().mkpath(install().hostDir("C:\\Apps\\Tamrel")));
  if (!linkedTo.isEmpty()) {
    // The link takes the folder's name, which has to be free first, since QFile::link does not
    // replace what is there.
    QVERIFY(QDir(install().installDir()).removeRecursively());
    QVERIFY(QFile::link(install().hostDir(linkedTo), install().installDir()));
  }
  if (!registered.isEmpty()) QVERIFY(install().registerLocation(registered));
  install().runFrom(install().hostDir(runningFrom));
  QCOMPARE(installLocationStatus(), status);
}

void UpdateFlowTest::helperReplies_data() {
  QTest::addColumn<QByteArray>("script");
  QTest::addColumn<QString>("error");    // empty: the data object comes back
  QTest::addColumn<QString>("buildId");  // of that object
  // A good reply padded with blanks to the last byte the cap allows.
  const QByteArray padded_reply = R"({"ok":true,"data":{"build_id":"y"}})";
  // The reply is 35 bytes long, so with a cap of 16384 this adds 16349 blanks. Blanks after a JSON
  // value are valid, so the padded reply still parses and only its size is being tested.
  const QByteArray padding = "head -c " + QByteArray::number(kUpdateHelperOutputLimit - padded_reply.size()) +
                             " /dev/zero | tr '\\0' ' '";
  QTest::newRow("ok with data") << QByteArray(R"(printf '%s' '{"ok":true,"data":{"build_id":"x"}}')") << ""
                                << "x";
  QTest::newRow("exactly 16384 bytes")
      << "printf '%s' '" + padded_reply + "'; " + padding << "" << "y";
  // One byte over the cap. The output is also no JSON, so the expected text shows that the size is
  // reported ahead of the parse failure. The number is written out and must follow the cap if that
  // changes.
  QTest::newRow("16385 bytes, exit 0") << QByteArray("head -c 16385 /dev/zero | tr '\\0' ' '; exit 0")
                                       << updateOversizedText() << "";
  // The flag must be the JSON value true; the string "true" is not converted.
  QTest::newRow("ok as the text true") << QByteArray(R"(printf '%s' '{"ok":"true","data":{}}')")
                                       << updateInvalidResponseText() << "";
  QTest::newRow("data an array") << QByteArray(R"(printf '%s' '{"ok":true,"data":[]}')")
                                 << updateInvalidResponseText() << "";
  // With exit code 0 a refusal counts as an invalid response, and the helper's own error word does
  // not reach the caller.
  QTest::newRow("ok false") << QByteArray(R"(printf '%s' '{"ok":false,"error":"check_failed"}')")
                            << updateInvalidResponseText() << "";
  QTest::newRow("not json") << QByteArray("echo ready") << updateInvalidResponseText() << "";
  QTest::newRow("no output") << QByteArray("exit 0") << updateInvalidResponseText() << "";
  // The exit code outranks the output: a complete, valid reply is dropped when the program reports
  // failure.
  QTest::newRow("good reply, exit 1") << QByteArray(R"(printf '%s' '{"ok":true,"data":{}}'; exit 1)")
                                      << updateHelperFailedText() << "";
  // $$ is the helper shell itself, so the process ends by a signal after a valid reply was
  // written. This is treated like a failing exit code.
  QTest::newRow("killed by a signal") << QByteArray(R"(printf '%s' '{"ok":true,"data":{}}'; kill -9 $$)")
                                      << updateHelperFailedText() << "";
}

void UpdateFlowTest::helperReplies() {
  QFETCH(QByteArray, script);
  QFETCH(QString, error);
  QFETCH(QString, buildId);
  QVERIFY(install().installHelperScript(script));
  const HelperAnswer answer = runHelper({"qt-update-check"}, kWaitMs);
  QCOMPARE(answer.calls, 1);
  QCOMPARE(answer.error, error);
  // A missing key reads as an empty string, which is why the failing rows expect "" here.
  QCOMPARE(answer.data.value("build_id").toString(), buildId);
  // A failed run hands over no partial data, even in the rows where the output held a good reply.
  if (!error.isEmpty()) QVERIFY(answer.data.isEmpty());
}

void UpdateFlowTest::helperOutsideTheStandardInstallationNeverRuns_data() {
  QTest::addColumn<QString>("breakage");
  QTest::addColumn<QString>("error");
  QTest::newRow("registered elsewhere") << "registered elsewhere" << migrationText();
  QTest::newRow("no record") << "no record" << updateHelperMissingText();
  QTest::newRow("helper missing") << "helper missing" << updateHelperMissingText();
  QTest::newRow("helper is a link") << "helper is a link" << updateHelperMissingText();
  QTest::newRow("helper is a folder") << "helper is a folder" << updateHelperMissingText();
}

void UpdateFlowTest::helperOutsideTheStandardInstallationNeverRuns() {
  QFETCH(QString, breakage);
  QFETCH(QString, error);
  const QString marker = install().scratchDir() + "/ran";
  // The marker file is the evidence: it appears if this helper is started at all, whatever becomes
  // of its reply.
  QVERIFY(install().installHelperScript(QString("touch '%1'; echo '{\"ok\":true,\"data\":{}}'").arg(marker).toUtf8()));
  if (breakage == "registered elsewhere") {
    const QString elsewhere = install().registerAndRunElsewhere();
    QVERIFY(!elsewhere.isEmpty());
    // Puts a working helper in the other folder as well, so that the refusal comes from the
    // location and not from a missing file.
    QVERIFY(QFile::copy(install().helperPath(), elsewhere + "/tamrel-winclient.exe"));
  } else if (breakage == "no record") {
    // A fresh installation has no location record. Its helper is installed again, so the record is
    // the one thing missing in this row.
    fixture_->install.reset();
    fixture_->install.emplace(host().root() + "/drive");
    QVERIFY(install().installHelperScript(QString("touch '%1'").arg(marker).toUtf8()));
  } else if (breakage == "helper missing") {
    QVERIFY(QFile::remove(install().helperPath()));
  } else if (breakage == "helper is a link") {
    // The link leads to the working helper, so following it would start the program and leave the
    // marker. Only the fact that it is a link can cause the refusal.
    const QString real = install().scratchDir() + "/real-helper";
    QVERIFY(QFile::rename(install().helperPath(), real));
    QVERIFY(QFile::link(real, install().helperPath()));
  } else if (breakage == "helper is a folder") {
    // Something with the right name exists in this row, so a plain test for existence would not be
    // enough to pass it.
    QVERIFY(QFile::remove(install().helperPath()));
    QVERIFY(QDir().mkpath(install().helperPath()));
  }
  const HelperAnswer answer = runHelper({"qt-update-check"}, kWaitMs);
  // A refusal is still reported through the callback, exactly once, so callers need no second path
  // for runs that never started.
  QCOMPARE(answer.calls, 1);
  QCOMPARE(answer.error, error);
  QVERIFY(!QFile::exists(marker));
}

// Each row can reach only one limit. The sleeping helper writes nothing and has 200 ms; the
// endless writer has the full kWaitMs, so the size cap has to stop it first.
void UpdateFlowTest::helperIsKilledAtItsLimits_data() {
  QTest::addColumn<QByteArray>("script");
  QTest::addColumn<int>("limitMs");
  QTest::addColumn<QString>("error");
  QTest::newRow("time limit") << QByteArray("exec sleep 600") << 200 << updateTimedOutText();
  QTest::newRow("endless output") << QByteArray("exec yes") << kWaitMs << updateOversizedText();
}

void UpdateFlowTest::helperIsKilledAtItsLimits() {
  QFETCH(QByteArray, script);
  QFETCH(int, limitMs);
  QFETCH(QString, error);
  const QString pid_file = install().scratchDir() + "/pid";
  // The scripts begin with exec, which keeps the process number, so the number written here is
  // that of the program that gets killed.
  QVERIFY(install().installHelperScript("echo $$ > '" + pid_file.toUtf8() + "'\n" + script));
  const HelperAnswer answer = runHelper({"qt-update-check"}, limitMs);
  QCOMPARE(answer.calls, 1);
  QCOMPARE(answer.error, error);
  QFile pid(pid_file);
  QVERIFY(pid.open(QIODevice::ReadOnly));
  // A text that is no number converts to 0, and kill with 0 would address the test's own process
  // group, hence the check that follows.
  const pid_t helper = pid.readAll().trimmed().toInt();
  QVERIFY(helper > 0);
  // Signal 0 sends nothing and only asks whether the process exists. A process that was killed but
  // not yet reaped would still be found, so -1 shows that both have happened.
  QCOMPARE(::kill(helper, 0), -1);  // killed and reaped, not left running
}

void UpdateFlowTest::realClientRefusalIsAFailedRun() {
  // The built client refuses a stage without its build number with exit 1
  // and {"ok":false,...}, which no network is needed for.
  QVERIFY(install().installHelperProgram(TAMREL_BINARY_DIR "/gui/tamrel-winclient.exe"));
  const HelperAnswer answer = runHelper({"qt-update-stage"}, kWaitMs);
  QCOMPARE(answer.calls, 1);
  // The refusal's own reply is not passed on: exit code 1 gives the general failure text.
  QCOMPARE(answer.error, updateHelperFailedText());
}

void UpdateFlowTest::closingTheWindowDuringACheckEndsTheHelper() {
  const QString pid_file = install().scratchDir() + "/pid";
  // The helper never answers by itself, so startWindow(), which waits until the window has no
  // process left, is not used here; the window is built directly.
  QVERIFY(install().installHelperScript("echo $$ > '" + pid_file.toUtf8() + "'\nexec sleep 600"));
  auto window =
      std::make_unique<MainWindow>(host().stateDir(), "https://api.example.test", "ignored.exe", presenter());
  QCoreApplication::processEvents();
  // Waits for content and not just for the file, because the shell creates the file before echo
  // writes the number into it.
  QVERIFY(QTest::qWaitFor([&] { return QFile(pid_file).size() > 0; }, kWaitMs));
  QFile pid(pid_file);
  QVERIFY(pid.open(QIODevice::ReadOnly));
  const pid_t helper = pid.readAll().trimmed().toInt();
  QVERIFY(helper > 0);

  // The window goes while its check runs: the helper goes with it and its
  // end reaches nothing of the window.
  window.reset();
  // Checked straight after the window's destruction, with no event loop in between: the destructor
  // itself must have ended and reaped the helper.
  QCOMPARE(::kill(helper, 0), -1);
  QVERIFY(presenter().boxes.empty());
}

namespace {

struct CheckRow {
  QByteArray reply;
  bool offered;
  bool buttonVisible;
  QString buttonText;
  QString reportedKind;  // of the box a retry shows: "warning", "information" or "" (none)
  QString reportedText;
};

// One table for two tests, the silent check at start-up and the retry from the button. Each
// fetches only the columns it needs; the reported ones matter to the retry alone.
void addCheckRows() {
  QTest::addColumn<QByteArray>("reply");
  QTest::addColumn<bool>("offered");
  QTest::addColumn<bool>("buttonVisible");
  QTest::addColumn<QString>("buttonText");
  QTest::addColumn<QString>("reportedKind");
  QTest::addColumn<QString>("reportedText");
  QTest::addColumn<int>("limitMs");
  const int limit = kWaitMs;
  QTest::newRow("offer") << checkReply(R"({"available":true,"build_id":"2026121300725","force":false})") << true
                         << true << "Update available" << "" << "" << limit;
  // Twelve digits where the offered build has thirteen. The envelope is valid, so the helper run
  // succeeds and the window's own look at the data turns it down.
  QTest::newRow("12-digit build") << checkReply(R"({"available":true,"build_id":"202612130072","force":false})")
                                  << false << true << "Retry update check" << "warning" << updateUnverifiedText()
                                  << limit;
  // The one reply that hides the button. Both rows after it contradict themselves, by naming a
  // build or forcing an update that is not available, and count as a failed check instead of as
  // "no update".
  QTest::newRow("no update") << checkReply(R"({"available":false,"build_id":"","force":false})") << false << false
                             << "" << "information" << noUpdateText() << limit;
  QTest::newRow("no update naming a build")
      << checkReply(R"({"available":false,"build_id":"2026121300725","force":false})") << false << true
      << "Retry update check" << "warning" << updateUnverifiedText() << limit;
  QTest::newRow("forced no update") << checkReply(R"({"available":false,"build_id":"","force":true})") << false
                                    << true << "Retry update check" << "warning" << updateUnverifiedText() << limit;
  QTest::newRow("available as text") << checkReply(R"({"available":"true","build_id":"2026121300725","force":false})")
                                     << false << true << "Retry update check" << "warning"
                                     << updateUnverifiedText() << limit;
  // Fails one layer earlier than the row above: here the envelope is wrong, so the helper run
  // reports an invalid response and the data is never judged.
  QTest::newRow("ok as text") << QByteArray(R"({"ok":"true","data":{"available":false,"build_id":"","force":false}})")
                              << false << true << "Retry update check" << "warning" << updateInvalidResponseText()
                              << limit;
  QTest::newRow("oversized") << QByteArray(16385, ' ') << false << true << "Retry update check" << "warning"
                             << updateOversizedText() << limit;
  // The only row with a short limit, 200 ms, since its helper sleeps until it is killed.
  QTest::newRow("killed at its limit") << QByteArray("hang") << false << true << "Retry update check" << "warning"
                                       << updateTimedOutText() << 200;
}

}  // namespace

void UpdateFlowTest::checkAtStartupIsSilent_data() { addCheckRows(); }

void UpdateFlowTest::checkAtStartupIsSilent() {
  QFETCH(QByteArray, reply);
  QFETCH(bool, offered);
  QFETCH(bool, buttonVisible);
  QFETCH(QString, buttonText);
  QFETCH(int, limitMs);
  QVERIFY(install().installHelperScript(replayingHelper(install().scratchDir())));
  writeReply(reply);
  auto window = startWindow(limitMs);
  MainWindowTestAccess access(*window);
  UpdateFlowTestAccess update(*window);
  QVERIFY(access.checksPassed());
  // Exactly one run, with this single argument: opening the window causes one check and no stage.
  QCOMPARE(helperRuns(), QStringList{"qt-update-check"});
  QCOMPARE(!update.offerData().isEmpty(), offered);
  QCOMPARE(access.updateButton()->isVisibleTo(window.get()), buttonVisible);
  if (buttonVisible) QCOMPARE(access.updateButton()->text(), buttonText);
  QVERIFY(access.updateButton()->isEnabled());
  // Messages have two ways out, the presenter and a box owned by the window, so silence has to be
  // checked on both.
  QVERIFY(presenter().boxes.empty());
  QVERIFY(!openBox(*window, "updateMessageBox"));

  // A check that answered is not repeated in the same run.
  if (!update.updateCheckFailed()) {
    window->startUpdateCheck();
    QCOMPARE(helperRuns().size(), 1);
  }
}

void UpdateFlowTest::retryFromTheButtonReportsItsResult_data() { addCheckRows(); }

void UpdateFlowTest::retryFromTheButtonReportsItsResult() {
  QFETCH(QByteArray, reply);
  QFETCH(bool, offered);
  QFETCH(QString, buttonText);
  QFETCH(QString, reportedKind);
  QFETCH(QString, reportedText);
  QFETCH(int, limitMs);
  QVERIFY(install().installHelperScript(replayingHelper(install().scratchDir())));
  // Makes the start-up check fail, so that the button turns into a retry. In the row with the 200
  // ms limit a slow start could time out instead, which leaves the same failed state.
  writeReply("not an answer");
  auto window = startWindow(limitMs);
  MainWindowTestAccess access(*window);
  UpdateFlowTestAccess update(*window);
  QVERIFY(update.updateCheckFailed());
  QCOMPARE(access.updateButton()->text(), QString("Retry update check"));

  writeReply(reply);
  access.updateButton()->click();
  QVERIFY(QTest::qWaitFor([&] { return window->findChildren<QProcess*>().isEmpty(); }, kWaitMs));
  QCOMPARE(helperRuns().size(), 2);
  QCOMPARE(!update.offerData().isEmpty(), offered);
  if (offered) QCOMPARE(access.updateButton()->text(), buttonText);
  // A plain "no update" goes through the presenter, while a failure opens a box owned by the
  // window. An offer shows neither, as the button's new text already tells the result.
  if (reportedKind == "information") {
    QCOMPARE(presenter().boxes.size(), size_t(1));
    QCOMPARE(presenter().boxes[0].kind, QString("information"));
    QCOMPARE(presenter().boxes[0].title, QString("Tamrel update"));
    QCOMPARE(presenter().boxes[0].text, reportedText);
  } else {
    QVERIFY(presenter().boxes.empty());
  }
  QMessageBox* message = openBox(*window, "updateMessageBox");
  QCOMPARE(message != nullptr, reportedKind == "warning");
  if (message) {
    QCOMPARE(message->text(), reportedText);
    QCOMPARE(message->windowTitle(), QString("Tamrel update"));
    QCOMPARE(message->icon(), QMessageBox::Warning);
    QCOMPARE(message->windowModality(), Qt::WindowModal);
  }
}

void UpdateFlowTest::registeredElsewhereOffersOnlyTheMigrationNotice() {
  const QString elsewhere = install().registerAndRunElsewhere();
  QVERIFY(!elsewhere.isEmpty());
  const QString marker = install().scratchDir() + "/ran";
  QFile helper(elsewhere + "/tamrel-winclient.exe");
  QVERIFY(helper.open(QIODevice::WriteOnly));
  helper.write(QString("#!/bin/sh\ntouch '%1'\n").arg(marker).toUtf8());
  // The script has to be complete and closed for writing before anything could start it; Linux
  // refuses to execute a file that is still open for writing.
  helper.close();
  // Makes the script executable, so that a missing marker at the end means it was not started, and
  // not merely that it could not be.
  QVERIFY(helper.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));

  auto window = startWindow();
  MainWindowTestAccess access(*window);
  QVERIFY(access.checksPassed());
  QVERIFY(UpdateFlowTestAccess(*window).migrationRequired());
  QVERIFY(access.updateButton()->isVisibleTo(window.get()));
  QCOMPARE(access.updateButton()->text(), QString("Update requires migration"));

  // In this state the click only shows the notice; the marker check below confirms that no helper
  // ran at start-up or now.
  access.updateButton()->click();
  QCOMPARE(presenter().boxes.size(), size_t(1));
  QCOMPARE(presenter().boxes[0].kind, QString("information"));
  QCOMPARE(presenter().boxes[0].title, QString("Update requires migration"));
  QCOMPARE(presenter().boxes[0].text, migrationText());
  QVERIFY(!QFile::exists(marker));
}

// Disconnecting is offered only in the two settled states. While the program is connecting,
// disconnecting or checking the session, the box leaves just "Later".
void UpdateFlowTest::installNowWithoutRestorationIsBlocked_data() {
  QTest::addColumn<int>("state");
  QTest::addColumn<QStringList>("buttons");
  QTest::newRow("connected") << int(Connected) << QStringList{"Disconnect Tamrel", "Later"};
  QTest::newRow("ready") << int(ReadySignedOut) << QStringList{"Disconnect Tamrel", "Later"};
  QTest::newRow("connecting") << int(Connecting) << QStringList{"Later"};
  QTest::newRow("disconnecting") << int(Disconnecting) << QStringList{"Later"};
  QTest::newRow("checking session") << int(CheckingSession) << QStringList{"Later"};
}

void UpdateFlowTest::installNowWithoutRestorationIsBlocked() {
  QFETCH(int, state);
  QFETCH(QStringList, buttons);
  QVERIFY(install().installHelperScript(replayingHelper(install().scratchDir())));
  // force changes the wording to "requires update", but the offer below still has its "Later"
  // button.
  writeReply(checkReply(R"({"available":true,"build_id":"2026121300725","force":true})"));
  auto window = startWindow();
  UpdateFlowTestAccess update(*window);
  int gate_asked = 0;
  // Counts the questions and always refuses, which separates two facts: when the gate is asked,
  // and what happens after a no.
  update.gate() = [&gate_asked] {
    ++gate_asked;
    return false;
  };
  MainWindowTestAccess(*window).updateButton()->click();
  QMessageBox* offer = openBox(*window, "updateOfferBox");
  QVERIFY(offer);
  QCOMPARE(offer->text(), QString("Tamrel requires update 2026121300725. Installation needs network restoration and "
                                  "Windows approval."));
  QCOMPARE(buttonTexts(offer), (QStringList{"Install now", "Later"}));
  // "Later" is both the default and the escape button, so neither Enter nor Esc starts an
  // installation by accident.
  QCOMPARE(offer->defaultButton()->text(), QString("Later"));
  QCOMPARE(offer->escapeButton()->text(), QString("Later"));
  clickButton(offer, "Later");
  QCoreApplication::processEvents();
  // Choosing "Later" must not reach the gate; it is asked only once a stage is about to begin.
  QCOMPARE(gate_asked, 0);

  // Install now, in the display state of the row (set last, so that no
  // poll of the tunnel state replaces it first).
  window->setUiState(state, QString());
  // Called directly, without the offer box, so that the state set just above is still in place
  // when the gate refuses.
  window->beginUpdateStage();
  QMessageBox* blocked = openBox(*window, "updateBlockedBox");
  QCOMPARE(gate_asked, 1);
  QCOMPARE(blocked->windowTitle(), QString("Update blocked"));
  QCOMPARE(blocked->text(), updateBlockedText());
  QCOMPARE(blocked->icon(), QMessageBox::Warning);
  QCOMPARE(buttonTexts(blocked), buttons);
  QCOMPARE(helperRuns().size(), 1);  // no stage was run
  QVERIFY(!MainWindowTestAccess(*window).updateBusy());
}

void UpdateFlowTest::stagedBuildThatDiffersFromTheOfferIsNotLaunched() {
  QVERIFY(install().installHelperScript(replayingHelper(install().scratchDir())));
  writeReply(checkReply(R"({"available":true,"build_id":"2026121300725","force":false})"));
  auto window = startWindow();
  UpdateFlowTestAccess update(*window);
  update.gate() = [] { return true; };
  win::testsupport::RecordingLauncher launcher;
  // Written after the start-up check has read its offer, so the next run, the stage, answers with
  // build ...726 while the window still holds the offer for ...725.
  writeReply(checkReply(R"({"build_id":"2026121300726","sha256":"00","setup_path":"C:/x.exe"})"));

  window->beginUpdateStage();
  // These three checks run before the event loop does, so they show that the busy state is set at
  // once and a second click cannot start another stage.
  QVERIFY(MainWindowTestAccess(*window).updateBusy());
  QCOMPARE(MainWindowTestAccess(*window).updateButton()->text(), QString("Verifying update…"));
  QVERIFY(!MainWindowTestAccess(*window).updateButton()->isEnabled());
  QVERIFY(QTest::qWaitFor([&] { return openBox(*window, "updateMessageBox") != nullptr; }, kWaitMs));
  // The stage is told which build was offered, and the window still compares the answer itself:
  // the mismatch is reported and nothing is launched.
  QCOMPARE(helperRuns().last(), QString("qt-update-stage --expected-build 2026121300725"));
  QCOMPARE(openBox(*window, "updateMessageBox")->text(), stagedBuildMismatchText());
  QVERIFY(!MainWindowTestAccess(*window).updateBusy());
  QVERIFY(launcher.Requests().empty());
}

// Only success together with a process counts as started. Success without a process and a refusal
// share one text, because neither confirms that the installer runs; a cancelled approval has its
// own.
void UpdateFlowTest::stagedUpdateReachesTheLauncher_data() {
  QTest::addColumn<quint32>("answer");
  QTest::addColumn<bool>("withProcess");
  QTest::addColumn<QString>("message");  // empty: the program is on its way out
  QTest::newRow("approved") << quint32(win::ERROR_SUCCESS) << true << "";
  QTest::newRow("approval cancelled") << quint32(win::ERROR_CANCELLED) << false << elevationCancelledText();
  QTest::newRow("started without a process") << quint32(win::ERROR_SUCCESS) << false
                                             << installerStartUnconfirmedText();
  QTest::newRow("refused") << quint32(win::ERROR_ACCESS_DENIED) << false << installerStartUnconfirmedText();
}

void UpdateFlowTest::stagedUpdateReachesTheLauncher() {
  QFETCH(quint32, answer);
  QFETCH(bool, withProcess);
  QFETCH(QString, message);

  // The production control plane is a local HTTPS server that offers a
  // build signed with a key pair of this run.
  auto certs = tamrel::testpeers::TestCertificates::Make({"127.0.0.1"});
  QVERIFY(certs);
  auto started = tamrel::testpeers::ScriptedServer::Start(
      {.tls = tamrel::testpeers::TLSServerOptions{.certFile = certs->CertFile(), .keyFile = certs->KeyFile()},
       .onRequest = {}});
  QVERIFY(started);
  std::unique_ptr<tamrel::testpeers::ScriptedServer> server = std::move(*started);
  const tamrel::winclient::testsupport::signingKey key;
  // The content has 300009 bytes. Hash and signature below are computed from this same string, so
  // it can be changed without touching the offer.
  const std::string content = std::string(300000, 'i') + "installer";
  const nlohmann::json offer = {{"update_available", true},
                                {"latest_version", testing::kOfferedBuild},
                                {"url", kDownloadPath},
                                {"sha256", tamrel::winclient::testsupport::sha256Hex(content)},
                                {"signature", key.Sign(content)},
                                {"notes", ""},
                                {"force", false}};
  server->Script("/api/tamrel/client/update-check",
                 tamrel::testpeers::Reply{.status = 200, .body = nlohmann::json{{"ok", true}, {"data", offer}}.dump()});
  server->Script(kDownloadPath, tamrel::testpeers::Reply{.status = 200, .body = content});
  // Child processes inherit the environment when they start, so these must be set before the
  // window opens. They stay in scope to the end because the stage is a second run that needs them
  // too.
  ScopedEnvironment trusted(tamrel::http::caFileVariable, certs->CAFile());
  ScopedEnvironment api_base(testing::kUpdateApiBaseVariable, server->BaseURL());
  ScopedEnvironment signing_key(testing::kUpdateSigningKeyVariable, key.PublicKey());
  QVERIFY(install().installHelperProgram(TAMREL_GUI_UPDATE_HELPER));

  win::testsupport::RecordingLauncher launcher;
  // Has to be set before the installation is started, as the launch is answered with it.
  launcher.AnswerWith(answer, withProcess);
  // What the shell would find at the moment of the launch: the installer
  // cannot be changed while the front end holds it.
  std::optional<win::DWORD> write_refusal;
  launcher.OnLaunch([&write_refusal](const win::ShellLaunchRequest& request) {
    // Opens for writing while sharing everything itself, so a sharing violation can only come from
    // the way another handle holds the file.
    win::HANDLE file = win::CreateFileW(request.file.c_str(), win::GENERIC_WRITE,
                                        win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE,
                                        nullptr, win::OPEN_EXISTING, 0, nullptr);
    // The error code is read at once, before another call can replace it. The optional stays empty
    // if no launch happened, which is a different result from a successful open.
    write_refusal = file == win::INVALID_HANDLE_VALUE ? win::GetLastError() : win::ERROR_SUCCESS;
    if (file != win::INVALID_HANDLE_VALUE) win::CloseHandle(file);
  });

  auto window = startWindow();
  MainWindowTestAccess access(*window);
  UpdateFlowTestAccess update(*window);
  QCOMPARE(update.offerData().value("build_id").toString(), QString(testing::kOfferedBuild));
  QCOMPARE(access.updateButton()->text(), QString("Update available"));
  update.gate() = [] { return true; };
  bool verified_off_the_gui_thread = false;
  // Runs on the thread that did the verification and compares it with the application's thread;
  // the result is checked only after the launch was recorded.
  update.verificationDone() = [&verified_off_the_gui_thread] {
    verified_off_the_gui_thread = QThread::currentThread() != qApp->thread();
  };

  access.updateButton()->click();
  QMessageBox* offer_box = openBox(*window, "updateOfferBox");
  QVERIFY(offer_box);
  QCOMPARE(offer_box->text(), QString("Tamrel update 2026121300725 is available. Install now or choose Later."));
  clickButton(offer_box, "Install now");
  // Ends on a launch or on a message, so a stage that fails stops the wait early instead of using
  // up the whole time.
  QVERIFY(QTest::qWaitFor([&] { return !launcher.Requests().empty() || openBox(*window, "updateMessageBox"); },
                          kWaitMs));

  const auto requests = launcher.Requests();
  QCOMPARE(requests.size(), size_t(1));
  const QString launched = QString::fromStdU16String(requests[0].file);
  // Adjacent raw strings form one pattern. \A and \z tie it to the whole path, and the 32 hex
  // digits are left open because the folder's name differs from run to run.
  QVERIFY2(QRegularExpression(R"(\AC:/Users/ana/AppData/Local/TamrelQtUpdate/qt-update-[0-9a-f]{32}/)"
                              R"(tamrel-setup-2026121300725\.exe\z)")
               .match(launched)
               .hasMatch(),
           qPrintable(launched));
  // The verb runas asks Windows for elevation. The working directory is the system folder, not the
  // user-writable one that holds the installer.
  QCOMPARE(requests[0].verb, std::u16string(u"runas"));
  QCOMPARE(requests[0].directory, std::u16string(u"C:\\Windows\\System32"));
  QCOMPARE(requests[0].parameters, std::u16string());
  QCOMPARE(requests[0].show, win::SW_SHOWNORMAL);
  QVERIFY(requests[0].wantsProcess && requests[0].synchronous && requests[0].hasOwner);
  // Compares with a filled optional, so it also fails if the launch callback never ran.
  QCOMPARE(write_refusal, std::optional<win::DWORD>(win::ERROR_SHARING_VIOLATION));
  QVERIFY(verified_off_the_gui_thread);
  // Maps the Windows path to its place on the simulated drive and reads it back: the launched file
  // is still there and has exactly the bytes the server sent.
  QFile staged(install().hostDir(launched));
  QVERIFY(staged.open(QIODevice::ReadOnly));
  QCOMPARE(staged.readAll().toStdString(), content);

  QCOMPARE(update.installerLaunched(), message.isEmpty());
  // The tray icon goes only when the installer is confirmed as started. In the other rows the
  // program stays, so its icon must too.
  QCOMPARE(access.tray()->isVisible(), !message.isEmpty());
  if (message.isEmpty()) return;
  QMessageBox* shown = openBox(*window, "updateMessageBox");
  QVERIFY(shown);
  QCOMPARE(shown->text(), message);
  QVERIFY(!access.updateBusy());
  // The offer stays: the button still offers it.
  QCOMPARE(access.updateButton()->text(), QString("Update available"));
  QVERIFY(access.updateButton()->isEnabled());
}

}  // namespace tamr

// Creates the QApplication and runs the slots. The generated file included after it is needed
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tamr::UpdateFlowTest)
#include "update_flow_test.moc"
