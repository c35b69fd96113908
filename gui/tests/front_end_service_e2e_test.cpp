// The front end and the real background service, "tamrel-winclient
// -service", on one shared state directory with the descriptors an
// installer gives it. The front end runs as an ordinary user (a copy of this
// program under another uid): its connect request is taken by the service,
// which answers with the claim receipt and runs the connect; its exit then
// asks for a disconnect and quits only on the service's "restored". Both run
// in a network namespace of their own with nothing but loopback, so the
// connect's control-plane request reaches nobody.
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>
#include <optional>

#include "fixtures/privileged_qt.h"
#include "front_end_user.h"
#include "gui/host_path.h"
#include "gui/main_window.h"
#include "gui/privacy_consent.h"
#include "gui/startup_checks.h"
#include "gui/ui_state.h"
#include "main_window_access.h"
#include "platform/testsupport/netns.h"
#include "recording_presenter.h"
#include "simulated_host.h"
#include "tunnel_service_files.h"

namespace tamr {
namespace {

using testing::RecordingPresenter;
using testing::SimulatedHost;
using testing::kPatienceMs;

constexpr char kProductionBase[] = "https://api.tamrel.app";

// The claim receipt's request ID; empty without one.
QString receiptId(const QString& state_dir) {
  QFile receipt(testing::requestFileOnHost(state_dir) + ".done");
  if (!receipt.open(QIODevice::ReadOnly)) return QString();
  return QJsonDocument::fromJson(receipt.readAll()).object().value("request_id").toString();
}

}  // namespace

class FrontEndServiceE2eTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();

  void serviceAnswersTheFrontEndsRequests();
  void frontEndAsOrdinaryUser();

 private:
  std::optional<SimulatedHost> host_;
  QProcess service_;
};

void FrontEndServiceE2eTest::initTestCase() {
  if (testing::isFrontEndCopy()) return;
  if (const auto why = tamrel::platform::testsupport::EnterPrivateNetworkNamespace()) {
    TAMR_SKIP_PRIVILEGED(why->c_str());
  }
  host_.emplace();
  QVERIFY(host_->installWintunLibrary());
  QVERIFY(host_->recordConsent());
  // The other user reaches the drive, the system directory and the
  // service's record; the state directory admits it by its descriptor.
  for (const QString& folder : {QString(""), QString("/system32"), QString("/winhost"), QString("/drive"),
                                QString("/drive/c"), QString("/drive/c/ProgramData")}) {
    QVERIFY(QFile::setPermissions(host_->root() + folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                              QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                              QFileDevice::ExeOther | QFileDevice::ReadGroup |
                                                              QFileDevice::ExeGroup));
  }
  QVERIFY(testing::describe(testsupport::kParentDirText, testsupport::kParentDirSddl));
  QVERIFY(testing::describe(host_->stateDir(), testsupport::kStateDirSddl));

  service_.setProgram(TAMREL_WINCLIENT_PROGRAM);
  service_.setArguments({"-service", "-state-dir", "C:\\ProgramData\\Tamrel\\winclient"});
  service_.setProcessChannelMode(QProcess::MergedChannels);
  service_.start();
  QVERIFY(service_.waitForStarted());
  QVERIFY2(QTest::qWaitFor([] { return queryServiceRunning(kServiceName); }, kPatienceMs),
           service_.readAll().constData());
}

void FrontEndServiceE2eTest::cleanupTestCase() {
  if (service_.state() == QProcess::NotRunning) return;
  service_.terminate();
  QVERIFY(service_.waitForFinished(kPatienceMs));
  QCOMPARE(service_.exitCode(), 0);
}

void FrontEndServiceE2eTest::serviceAnswersTheFrontEndsRequests() {
  if (testing::isFrontEndCopy()) QSKIP("the front end's copy plays only its own part");
  const testing::FrontEndSettings settings;
  QVERIFY(settings.ready());
  const std::optional<QString> failure =
      testing::failureOfFrontEndCopy(settings, "tamr::FrontEndServiceE2eTest", "frontEndAsOrdinaryUser");
  QVERIFY2(!failure, failure ? qPrintable(*failure) : "");
}

void FrontEndServiceE2eTest::frontEndAsOrdinaryUser() {
  if (!testing::isFrontEndCopy()) QSKIP("runs only in the front end's copy");
  QCOMPARE(geteuid(), testsupport::kUserUid);
  testing::useFrontEndSettingsWithConsent();
  const QString state_dir = testsupport::kStateDirText;
  RecordingPresenter presenter;
  MainWindow window(state_dir, kProductionBase, "ignored.exe", presenter);
  MainWindowTestAccess access(window);
  QCoreApplication::processEvents();
  QVERIFY2(access.uiState() == ReadySignedOut, qPrintable(access.uiDetail()));

  // What the session check leaves behind for a member of the production
  // control plane.
  access.session() = MemberSession{"member-token", "member@example.test", kProductionBase, "usr_1", ""};
  access.sessionVerified() = true;
  window.sendConnectRequest();
  QCOMPARE(access.uiState(), int(Connecting));
  const QString connect_id = testing::waitingRequest(state_dir).value("request_id").toString();
  QVERIFY(!connect_id.isEmpty());
  QVERIFY2(QTest::qWaitFor([&] { return receiptId(state_dir) == connect_id; }, kPatienceMs),
           "the service never took the front end's connect request");
  // Nothing answers the lease request in this namespace: the run fails and
  // the window follows the service's record of it.
  QVERIFY2(QTest::qWaitFor([&] { return access.uiState() == Error; }, kPatienceMs), qPrintable(access.uiDetail()));
  QVERIFY2(access.uiDetail().contains("api.tamrel.app"), qPrintable(access.uiDetail()));

  window.requestExit();
  QVERIFY(access.exitPending());
  QCOMPARE(access.uiState(), int(Disconnecting));
  QVERIFY2(QTest::qWaitFor([&] { return access.quitAllowed(); }, kPatienceMs), qPrintable(access.uiDetail()));
  QCOMPARE(receiptId(state_dir), access.pendingDisconnectId());
  QVERIFY(testing::waitingRequest(state_dir).isEmpty());
}

}  // namespace tamr

QTEST_MAIN(tamr::FrontEndServiceE2eTest)
#include "front_end_service_e2e_test.moc"
