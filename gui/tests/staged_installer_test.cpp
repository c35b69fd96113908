// The staged installer's verification: the reported values against their
// patterns, every path component held open and refused when it is a link,
// the size bounds and the digest through the held handle; and in the window
// the worker's two endings, of which only the first reports.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QMessageBox>
#include <QtTest>
#include <atomic>
#include <future>
#include <memory>
#include <optional>

#include "gui/display_language.h"
#include "gui/main_window.h"
#include "gui/staged_installer.h"
#include "gui/update_texts.h"
#include "main_window_access.h"
#include "platform/fileapi.h"
#include "platform/kernel32.h"
#include "platform/testsupport/recording_launcher.h"
#include "recording_presenter.h"
#include "simulated_host.h"
#include "update_flow_access.h"
#include "update_installation.h"
#include "update_window_fixture.h"

namespace tamr {
namespace {

namespace win = tamrel::platform;
using testing::SimulatedHost;
using testing::SimulatedInstallation;

// An upper bound for the waits on the worker; a wait ends as soon as its condition holds, so only
// a failing run takes this long.
constexpr int kWaitMs = 20000;
// Thirteen digits; the same text has to appear in the installer's file name, and the "12-digit
// build" row drops the last digit.
constexpr char kBuild[] = "2026121300725";
// The prefix is followed by exactly 32 lower-case hex digits, which the rows with 31, 33 and
// upper-case digits break one way at a time.
constexpr char kStageDir[] = "qt-update-0123456789abcdef0123456789abcdef";
constexpr char kStageRoot[] = "C:\\Users\\ana\\AppData\\Local\\TamrelQtUpdate";

QString stageDirPath() { return QString(kStageRoot) + "\\" + kStageDir; }
QString setupPath() { return stageDirPath() + "\\tamrel-setup-" + kBuild + ".exe"; }

// toHex() gives 64 lower-case digits; the "upper-case digest" and "short digest" rows depend on
// that form.
QString sha256Hex(const QByteArray& content) {
  return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
}

// The stage reply as the helper prints it, with Windows separators.
QJsonObject stageReply(const QString& digest, const QString& setup = setupPath(), const QString& build = kBuild) {
  // The defaults agree with each other, so a test that passes one different value leaves that
  // value as the only mismatch.
  return {{"build_id", build}, {"setup_path", setup}, {"sha256", digest}};
}

// Whether another writer could open the file now: not while it is held.
win::DWORD writeOpenResult(const QString& windows_path) {
  // A named string, because CreateFileW gets a bare pointer into it.
  const std::u16string path = windows_path.toStdU16String();
  // This open shares reading, writing and deleting, so a sharing violation comes from what an
  // earlier handle denies. OPEN_EXISTING keeps the probe from creating the file when it is absent.
  win::HANDLE file = win::CreateFileW(path.c_str(), win::GENERIC_WRITE,
                                      win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE, nullptr,
                                      win::OPEN_EXISTING, 0, nullptr);
  // The error is read before any further call can replace it.
  if (file == win::INVALID_HANDLE_VALUE) return win::GetLastError();
  win::CloseHandle(file);
  return win::ERROR_SUCCESS;
}

// With no flags an existing target is not overwritten. A successful call really renames the file,
// so a caller cannot use the old path afterwards.
win::DWORD moveResult(const QString& from, const QString& to) {
  const std::u16string source = from.toStdU16String();
  const std::u16string target = to.toStdU16String();
  return win::MoveFileExW(source.c_str(), target.c_str(), 0) ? win::ERROR_SUCCESS : win::GetLastError();
}

}  // namespace

// Qt Test runs the slots in the order declared, with init() and cleanup() around each test
// function and, where there is a _data slot, around each of its rows.
class StagedInstallerTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();
  void cleanupTestCase();

  void verifiedInstallerIsHeldUntilReleased();
  void refusedReports_data();
  void refusedReports();
  void linksOnThePathAreRefused_data();
  void linksOnThePathAreRefused();
  void sizeBounds_data();
  void sizeBounds();

  void failedVerificationShowsOneMessage_data();
  void failedVerificationShowsOneMessage();
  void lateResultAfterTheTimeOutIsIgnored();

 private:
  // The installer staged at setupPath() with content; its digest.
  QString stage(const QByteArray& content);
  // Qt's file classes need the path on this machine, while the win:: calls and the stage reply
  // take the Windows path. Mixing the two would look for the file in the wrong place.
  QString onHost(const QString& windows_path) const { return SimulatedInstallation::hostDir(windows_path); }
  std::unique_ptr<MainWindow> startWindow();

  // These accessors dereference the optional fixture, so they may be used only between
  // initTestCase() and cleanupTestCase().
  SimulatedHost& host() { return *fixture_->host; }
  SimulatedInstallation& install() { return *fixture_->install; }
  testing::RecordingPresenter& presenter() { return fixture_->presenter; }

  // Optional so that the simulated surroundings are set up in initTestCase() and not already when
  // the test object is constructed.
  std::optional<testing::UpdateWindowFixture> fixture_;
};

void StagedInstallerTest::initTestCase() { fixture_.emplace(); }

void StagedInstallerTest::init() { fixture_->beginCase(); }

void StagedInstallerTest::cleanup() { fixture_->endCase(); }

void StagedInstallerTest::cleanupTestCase() { fixture_.reset(); }

// An empty result means that staging failed. The file is closed on return, so no write handle of
// the test's own is left open when verification starts.
QString StagedInstallerTest::stage(const QByteArray& content) {
  if (!QDir().mkpath(onHost(stageDirPath()))) return {};
  QFile file(onHost(setupPath()));
  if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) return {};
  return sha256Hex(content);
}

// Events queued while the window opened are handled here, before the test changes any of the
// window's state.
std::unique_ptr<MainWindow> StagedInstallerTest::startWindow() {
  auto window = fixture_->openWindow();
  QCoreApplication::processEvents();
  return window;
}

// Shows the hold from outside: writing, moving and deleting fail while the artifact lives, and
// writing and moving succeed once it is destroyed.
void StagedInstallerTest::verifiedInstallerIsHeldUntilReleased() {
  const QString digest = stage("installer bytes");
  auto artifact = std::make_unique<LockedUpdateArtifact>();
  artifact->verifyStagedInstaller(stageReply(digest));
  // The verified path comes back with forward slashes although the reply used backslashes.
  QCOMPARE(artifact->verifiedPath(), QString(setupPath()).replace('\\', '/'));
  // Users, ana, AppData, Local, TamrelQtUpdate, the private folder, the file.
  QCOMPARE(artifact->handles().size(), size_t(7));

  const QString moved = setupPath() + ".moved";
  QCOMPARE(writeOpenResult(setupPath()), win::ERROR_SHARING_VIOLATION);
  QCOMPARE(moveResult(setupPath(), moved), win::ERROR_SHARING_VIOLATION);
  // The temporary string lives until the end of the full expression, so the pointer stays valid
  // during the call.
  QVERIFY(win::DeleteFileW(setupPath().toStdU16String().c_str()) == win::FALSE);
  QCOMPARE(win::GetLastError(), win::ERROR_SHARING_VIOLATION);

  // Destroying the artifact closes its handles. The same probes passing now proves that the
  // artifact caused the refusals above.
  artifact.reset();
  QCOMPARE(writeOpenResult(setupPath()), win::ERROR_SUCCESS);
  // The move comes last because it takes the file away from setupPath().
  QCOMPARE(moveResult(setupPath(), moved), win::ERROR_SUCCESS);
}

// Each row departs from an acceptable report in its path, build or digest. Several paths, such as
// the dot-dot one, still lead to the staged file, so it is their spelling that must be refused.
void StagedInstallerTest::refusedReports_data() {
  QTest::addColumn<QString>("setup");
  QTest::addColumn<QString>("build");
  QTest::addColumn<QString>("digest");  // "good": the staged file's, "upper": it in upper case
  const QString root = QString(kStageRoot).replace('\\', '/');
  const QString file = QString("/tamrel-setup-") + kBuild + ".exe";
  const QString good = root + "/" + kStageDir + file;
  QTest::newRow("dot-dot segment") << root + "/" + kStageDir + "/../" + kStageDir + file << kBuild << "good";
  QTest::newRow("dot segment") << root + "/./" + kStageDir + file << kBuild << "good";
  QTest::newRow("doubled slash") << root + "//" + kStageDir + file << kBuild << "good";
  QTest::newRow("alternate stream") << good + ":payload" << kBuild << "good";
  QTest::newRow("UNC form") << "//server/share/Users/ana/AppData/Local/TamrelQtUpdate/" + QString(kStageDir) + file
                            << kBuild << "good";
  QTest::newRow("final-path form") << "//?/" + good << kBuild << "good";
  // mid(1) drops the drive letter, so "C:/Users/..." becomes "D:/Users/...".
  QTest::newRow("another drive's staging root") << "D" + good.mid(1) << kBuild << "good";
  // mid(3) drops "C:/" and leaves "Users/ana/...".
  QTest::newRow("relative") << good.mid(3) << kBuild << "good";
  QTest::newRow("another user's folder")
      << "C:/Users/bo/AppData/Local/TamrelQtUpdate/" + QString(kStageDir) + file << kBuild << "good";
  QTest::newRow("31 hex digits") << root + "/qt-update-0123456789abcdef0123456789abcde" + file << kBuild << "good";
  QTest::newRow("33 hex digits") << root + "/qt-update-0123456789abcdef0123456789abcdef0" + file << kBuild << "good";
  QTest::newRow("upper-case hex folder") << root + "/qt-update-0123456789ABCDEF0123456789abcdef" + file << kBuild
                                         << "good";
  // Name and build are each well formed here; only comparing them, ...726 against ...725, shows
  // the mismatch.
  QTest::newRow("file of another build") << root + "/" + kStageDir + "/tamrel-setup-2026121300726.exe" << kBuild
                                         << "good";
  QTest::newRow("nested deeper") << root + "/" + kStageDir + "/x" + file << kBuild << "good";
  QTest::newRow("12-digit build") << good << "202612130072" << "good";
  QTest::newRow("build of another file") << good << "2026121300726" << "good";
  QTest::newRow("upper-case digest") << good << kBuild << "upper";
  // Neither "good" nor "upper", so this value reaches the reply unchanged: a well-formed digest
  // that belongs to different content.
  QTest::newRow("digest of other bytes") << good << kBuild << sha256Hex("other bytes");
  // The first 63 of the right 64 digits, which a comparison by prefix would let through.
  QTest::newRow("short digest") << good << kBuild << sha256Hex("installer bytes").left(63);
}

void StagedInstallerTest::refusedReports() {
  QFETCH(QString, setup);
  QFETCH(QString, build);
  QFETCH(QString, digest);
  const QString staged_digest = stage("installer bytes");
  // The rows cannot know the staged file's digest in advance, so the two marker words are replaced
  // here.
  if (digest == "good") digest = staged_digest;
  if (digest == "upper") digest = staged_digest.toUpper();
  // Every folder and file a refused path could name exists, so that only
  // the check itself can refuse it.
  QVERIFY(QDir().mkpath(onHost(stageDirPath() + "\\x")));
  // Serves the "nested deeper" row. QFile::copy never overwrites, so this also fails if an earlier
  // row's copy is still there.
  QVERIFY(QFile::copy(onHost(setupPath()), onHost(stageDirPath() + "\\x\\tamrel-setup-" + kBuild + ".exe")));

  LockedUpdateArtifact artifact;
  artifact.verifyStagedInstaller(stageReply(digest, setup, build));
  QCOMPARE(artifact.verifiedPath(), QString());

  // The same stage with the values it really has passes.
  LockedUpdateArtifact control;
  // The refused artifact is still alive here, so nothing it may hold is allowed to block a second
  // verification.
  control.verifyStagedInstaller(stageReply(staged_digest));
  QVERIFY(!control.verifiedPath().isEmpty());
}

// One row for each kind of component: the file, its private folder, the staging root and a folder
// higher up.
void StagedInstallerTest::linksOnThePathAreRefused_data() {
  QTest::addColumn<QString>("linked");  // the component replaced by a link to a copy of itself
  QTest::newRow("private folder") << stageDirPath();
  QTest::newRow("staging root") << QString(kStageRoot);
  QTest::newRow("a folder above") << QString("C:\\Users\\ana\\AppData");
  QTest::newRow("installer file") << setupPath();
}

void StagedInstallerTest::linksOnThePathAreRefused() {
  QFETCH(QString, linked);
  const QString digest = stage("installer bytes");
  const QString real = onHost(linked) + ".real";
  // The rename has to come first, since a link cannot be created under a name that is still taken.
  QVERIFY(QFile::rename(onHost(linked), real));
  QVERIFY(QFile::link(real, onHost(linked)));
  // Through the link the file is there with the digest reported.
  QFile through(onHost(setupPath()));
  // Shows that the content is still reachable and unchanged, so a refusal cannot be put down to a
  // missing file or a wrong digest.
  QVERIFY(through.open(QIODevice::ReadOnly));
  QCOMPARE(sha256Hex(through.readAll()), digest);

  LockedUpdateArtifact artifact;
  artifact.verifyStagedInstaller(stageReply(digest));
  QCOMPARE(artifact.verifiedPath(), QString());
  // Nothing at or below the link was held.
  QVERIFY(artifact.handles().size() < size_t(7));
}

// Both bounds are inclusive: one byte and kMaxInstallerBytes pass, while one byte less or more,
// respectively, is refused.
void StagedInstallerTest::sizeBounds_data() {
  QTest::addColumn<qint64>("size");
  QTest::addColumn<bool>("accepted");
  QTest::newRow("empty") << qint64(0) << false;
  QTest::newRow("one byte") << qint64(1) << true;
  QTest::newRow("512 MiB") << kMaxInstallerBytes << true;
  QTest::newRow("512 MiB and a byte") << kMaxInstallerBytes + 1 << false;
}

void StagedInstallerTest::sizeBounds() {
  QFETCH(qint64, size);
  QFETCH(bool, accepted);
  QVERIFY(QDir().mkpath(onHost(stageDirPath())));
  QFile file(onHost(setupPath()));
  QVERIFY(file.open(QIODevice::WriteOnly));
  QVERIFY(file.resize(size));  // sparse: zeros that take no room
  // Closed before verification, so that the test's own write access is not in the way.
  file.close();
  QCryptographicHash zeros(QCryptographicHash::Sha256);
  const QByteArray chunk(1 << 20, '\0');
  // Hashes the expected zeros in pieces of 1 MiB instead of building the whole content in memory.
  // Size 1 takes one pass over a single byte, after which left is negative; size 0 takes none and
  // gives the digest of empty input.
  for (qint64 left = size; left > 0; left -= chunk.size()) {
    zeros.addData(QByteArrayView(chunk).first(std::min<qint64>(left, chunk.size())));
  }

  LockedUpdateArtifact artifact;
  // The digest is right for every row, which leaves the size as the only ground for refusal.
  artifact.verifyStagedInstaller(stageReply(QString::fromLatin1(zeros.result().toHex())));
  QCOMPARE(!artifact.verifiedPath().isEmpty(), accepted);
}

void StagedInstallerTest::failedVerificationShowsOneMessage_data() {
  QTest::addColumn<QString>("breakage");
  QTest::addColumn<QString>("message");
  QTest::newRow("digest differs") << "digest" << installerUnboundText();
  QTest::newRow("restoration no longer confirmed") << "gate" << restorationUnconfirmedText();
  QTest::newRow("registered elsewhere meanwhile") << "registered elsewhere" << migrationText();
}

// Each breakage must end the same way: one message box, the busy mark cleared and no launch
// requested.
void StagedInstallerTest::failedVerificationShowsOneMessage() {
  QFETCH(QString, breakage);
  QFETCH(QString, message);
  const QString digest = stage("installer bytes");
  win::testsupport::RecordingLauncher launcher;
  auto window = startWindow();
  UpdateFlowTestAccess update(*window);
  MainWindowTestAccess access(*window);
  // The gate refuses in two of the rows; what sets their messages apart is the registration made
  // below, not the gate's answer.
  update.gate() = [breakage] { return breakage != "gate" && breakage != "registered elsewhere"; };
  if (breakage == "registered elsewhere") {
    QVERIFY(!install().registerAndRunElsewhere().isEmpty());
  }
  // Set by hand because the test enters the flow at launchStagedUpdate(); the check below that it
  // is cleared would otherwise prove nothing.
  access.updateBusy() = true;

  window->launchStagedUpdate(stageReply(breakage == "digest" ? sha256Hex("other") : digest));
  // The wait keeps the event loop running, which the worker's result needs in order to reach the
  // window.
  QVERIFY(QTest::qWaitFor([&] { return window->findChild<QMessageBox*>("updateMessageBox") != nullptr; }, kWaitMs));
  QCOMPARE(window->findChildren<QMessageBox*>("updateMessageBox").size(), 1);
  QCOMPARE(window->findChild<QMessageBox*>("updateMessageBox")->text(), message);
  QVERIFY(!access.updateBusy());
  QVERIFY(launcher.Requests().empty());
  QVERIFY(!update.installerLaunched());
}

// Forces the order in which the time limit is reported first and a successful verification comes
// second, and checks that the second neither launches nor reports.
void StagedInstallerTest::lateResultAfterTheTimeOutIsIgnored() {
  const QString digest = stage("installer bytes");
  win::testsupport::RecordingLauncher launcher;
  auto window = startWindow();
  UpdateFlowTestAccess update(*window);
  MainWindowTestAccess access(*window);
  update.gate() = [] { return true; };
  // With no time allowed, the limit passes while the worker is checking or held in the callback
  // below.
  update.limits().verificationMs = 0;
  // The worker finishes its checks, then waits here until the time limit
  // has been reported.
  std::promise<void> release;
  // A shared future can be copied along with the callback. If a check fails early, the promise is
  // destroyed before the window, which also ends the wait, so the worker is not left blocked.
  std::shared_future<void> released = release.get_future().share();
  // Written by the worker and read by the test's thread, hence atomic; shared ownership keeps it
  // valid if the callback outlives this function.
  auto checked = std::make_shared<std::atomic<bool>>(false);
  update.verificationDone() = [released, checked] {
    checked->store(true);
    released.wait();
  };
  access.updateBusy() = true;

  window->launchStagedUpdate(stageReply(digest));
  // Both conditions are needed: the message alone could appear while the worker is still checking,
  // and the result would then not be known to be late.
  QVERIFY(QTest::qWaitFor(
      [&] { return checked->load() && window->findChild<QMessageBox*>("updateMessageBox") != nullptr; }, kWaitMs));
  QCOMPARE(window->findChild<QMessageBox*>("updateMessageBox")->text(), verificationTimedOutText());
  QVERIFY(!access.updateBusy());
  QCOMPARE(writeOpenResult(setupPath()), win::ERROR_SHARING_VIOLATION);  // still held by the worker

  // The verified result arrives late; once the artifact is released (its
  // handles closed) both endings have run, and the late one changed nothing.
  release.set_value();
  // The file becoming writable is the sign, visible from outside, that the worker's artifact has
  // closed its handles.
  QVERIFY(QTest::qWaitFor([] { return writeOpenResult(setupPath()) == win::ERROR_SUCCESS; }, kWaitMs));
  QCoreApplication::processEvents();
  QVERIFY(launcher.Requests().empty());
  QVERIFY(!update.installerLaunched());
  // The one box left is the time-out message from before.
  QCOMPARE(window->findChildren<QMessageBox*>("updateMessageBox").size(), 1);
}

}  // namespace tamr

// The tests open a window and message boxes, so they need the full application object that this
// macro creates.
QTEST_MAIN(tamr::StagedInstallerTest)
#include "staged_installer_test.moc"
