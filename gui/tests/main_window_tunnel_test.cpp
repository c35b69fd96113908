// The window against the files the background service really writes: the
// display that follows each tunnel state, the connect and disconnect waits
// (held by the test instead of timers), and the gates that let the program
// exit, or an update start, only after the service has confirmed "restored"
// for the window's own last disconnect with nothing left to handle.
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QLocale>
#include <QtTest>
#include <memory>
#include <vector>

#include "fixtures/privileged_qt.h"
#include "gui/display_language.h"
#include "gui/main_window.h"
#include "gui/ui_state.h"
#include "gui/win_state_poller.h"
#include "main_window_access.h"
#include "recording_presenter.h"
#include "simulated_host.h"
#include "tunnel_service_files.h"

namespace tamr {
namespace {

using testing::RecordingPresenter;
using testing::SimulatedHost;
using ArmedWait = MainWindowTestAccess::ArmedWait;

const QString kT1 = "Network restoration has not been confirmed. Tamrel is staying open.";
const QString kT2 = "Tamrel will exit after the background service confirms network restoration.";
const QString kT3 = "The service could not restore the network. Tamrel is staying open.";
const QString kT4 = "The service could not restore the network. The update cannot proceed.";
const QString kT5 = "The node has not reported a valid virtual IP. You can disconnect.";
const QString kT6 = "The background service has not confirmed the disconnect. You can try again.";
const QString kT7 = "Could not send the disconnect request. The service has not confirmed a disconnect.";
const QString kT8 =
    "The background service could not be reached to confirm network restoration. Tamrel is staying open.";
const QString kT9 = "An update is being prepared. Wait for it to finish before exiting.";
const QString kT10 = "Could not send the connection request to the background service.";

// A request ID the window never wrote, such as one from before it started.
const QString kForeignRequestId = "0b7e4c1a-5d2f-4a6b-9c8d-7e6f5a4b3c2d";

constexpr char kLiveAddress[] = "10.7.0.2";

const QString kWindowBase = "https://api.example.test";

// A member session the server has confirmed, of the window's own base
// unless told otherwise.
void holdVerifiedSession(MainWindowTestAccess& access, const QString& api_base = kWindowBase) {
  access.session() = MemberSession{"member-token", "member@example.test", api_base, "usr_1", ""};
  access.sessionVerified() = true;
}

}  // namespace

class MainWindowTunnelTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void tunnelStatesMoveTheDisplay_data();
  void tunnelStatesMoveTheDisplay();
  void startupChecksFollowARunningTunnel_data();
  void startupChecksFollowARunningTunnel();

  void connectRequestStartsTheConnectWait();
  void connectRequestIsHeldBack_data();
  void connectRequestIsHeldBack();
  void connectWaitExpiryTurnsAStuckConnectUnknown();
  void supersededWaitsDoNothing();

  void disconnectFromTheMainButtonWaitsForItsReceipt_data();
  void disconnectFromTheMainButtonWaitsForItsReceipt();
  void unconfirmedDisconnectTurnsUnknownThenFollowsLateReceipt_data();
  void unconfirmedDisconnectTurnsUnknownThenFollowsLateReceipt();
  void disconnectThatCannotBeSent();

  void exitWhileConnectedQuitsOnlyOnItsRestoredReceipt_data();
  void exitWhileConnectedQuitsOnlyOnItsRestoredReceipt();
  void exitDecisions_data();
  void exitDecisions();
  void exitWaitingForReceiptIsDeferred_data();
  void exitWaitingForReceiptIsDeferred();

  void updateGate_data();
  void updateGate();

 private:
  // A window whose start-up checks passed, with its waits held by the test.
  std::unique_ptr<MainWindow> readyWindow() {
    auto window = std::make_unique<MainWindow>(host_->stateDir(), kWindowBase, "ignored.exe", presenter_);
    MainWindowTestAccess(*window).holdWaits(waits_);
    QCoreApplication::processEvents();
    if (MainWindowTestAccess(*window).uiState() != ReadySignedOut || !presenter_.boxes.empty()) {
      qWarning("the simulated host did not pass the start-up checks: %s",
               qPrintable(MainWindowTestAccess(*window).uiDetail()));
    }
    return window;
  }

  // The tunnel up and shown, as the poller would have brought it.
  std::unique_ptr<MainWindow> connectedWindow() {
    auto window = readyWindow();
    if (const QString err = publishLive(); !err.isEmpty()) qWarning("%s", qPrintable(err));
    window->refreshTunnelState();
    return window;
  }

  static QString publishLive() {
    tamrel::winclient::WinRunState run = testing::runState("running", 7, kLiveAddress);
    run.Transport = "udp|fd";
    run.BytesIn = 1234;
    run.BytesOut = 5678;
    return testing::publishRunState(run);
  }

  // The service's side of a disconnect it finished: the run state gone and
  // the completion record written for request_id.
  static QString serviceFinished(const QString& request_id, const std::string& outcome) {
    const QString removed = testing::removeRunState();
    return removed.isEmpty() ? testing::publishCompletion(request_id, outcome) : removed;
  }

  QString stateFile() const { return host_->stateDirOnHost() + "/state.json"; }
  QString completionFile() const { return host_->stateDirOnHost() + "/connect-request.json.completed"; }

  std::unique_ptr<SimulatedHost> host_;
  RecordingPresenter presenter_;
  std::vector<ArmedWait> waits_;
};

void MainWindowTunnelTest::initTestCase() {
  // The service's files are owned by SYSTEM, which is root here.
  if (geteuid() != 0) TAMR_SKIP_PRIVILEGED("the service's files are owned by SYSTEM: needs root");
  host_ = std::make_unique<SimulatedHost>();
  QApplication::setWindowIcon(QIcon(":/tamrel.png"));
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

void MainWindowTunnelTest::init() {
  QVERIFY(host_->makeHealthy());
  if (displayLanguage() != 0) toggleDisplayLanguage();
  presenter_.clear();
  waits_.clear();
}

void MainWindowTunnelTest::cleanup() {
  QDir state(host_->stateDirOnHost());
  for (const QString& name : state.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
    if (name != "privacy-acceptance.json") QVERIFY(state.remove(name));
  }
}

void MainWindowTunnelTest::tunnelStatesMoveTheDisplay_data() {
  QTest::addColumn<int>("shown");
  QTest::addColumn<int>("connectWait");
  QTest::addColumn<QString>("file");
  QTest::addColumn<int>("expectedState");
  QTest::addColumn<QString>("expectedDetail");
  QTest::addColumn<int>("expectedConnectWait");
  QTest::addColumn<bool>("expectedWaitArmed");

  QTest::newRow("ready keeps its detail on a stopped tunnel")
      << int(ReadySignedIn) << 0 << "stopped" << int(ReadySignedIn) << "before" << 0 << false;
  QTest::newRow("connected turns ready on a stopped tunnel")
      << int(Connected) << 0 << "stopped" << int(ReadySignedOut) << "" << 0 << false;
  QTest::newRow("a live tunnel shows connected with its carrier")
      << int(ReadySignedOut) << 0 << "live" << int(Connected) << "VIP 10.7.0.2  ·  UDP/FD" << 0 << false;
  QTest::newRow("running without an address is unknown")
      << int(ReadySignedOut) << 0 << "no address" << int(StatusUnknown) << kT5 << 0 << false;
  QTest::newRow("a fresh connect request waits for the address")
      << int(Connecting) << 1 << "no address" << int(Connecting) << "before" << 1 << false;
  QTest::newRow("a starting tunnel begins a connect wait")
      << int(ReadySignedOut) << 0 << "starting" << int(Connecting) << "" << 2 << true;
  QTest::newRow("a starting tunnel continues a requested connect")
      << int(Connecting) << 1 << "starting" << int(Connecting) << "" << 2 << false;
  QTest::newRow("a failed tunnel shows its reason")
      << int(Connecting) << 2 << "error" << int(Error) << "lease refused" << 0 << false;
  QTest::newRow("an untrusted file while connected is unknown")
      << int(Connected) << 0 << "untrusted" << int(StatusUnknown) << "" << 0 << false;
  QTest::newRow("an untrusted file while ready changes nothing")
      << int(ReadySignedOut) << 0 << "untrusted" << int(ReadySignedOut) << "before" << 0 << false;
  QTest::newRow("a vanished file while connected is unknown")
      << int(Connected) << 0 << "none" << int(StatusUnknown) << "" << 0 << false;
  QTest::newRow("unknown follows a live tunnel after an expired wait")
      << int(StatusUnknown) << 3 << "live" << int(Connected) << "VIP 10.7.0.2  ·  UDP/FD" << 0 << false;
  QTest::newRow("unknown follows a stopped tunnel to ready")
      << int(StatusUnknown) << 0 << "stopped" << int(ReadySignedOut) << "" << 0 << false;
  QTest::newRow("an expired wait turns a starting tunnel unknown")
      << int(Connecting) << 3 << "starting" << int(StatusUnknown) << "" << 3 << false;
  QTest::newRow("disconnecting waits for its receipt, not for a stopped tunnel")
      << int(Disconnecting) << 0 << "stopped" << int(Disconnecting) << "before" << 0 << false;
}

void MainWindowTunnelTest::tunnelStatesMoveTheDisplay() {
  QFETCH(int, shown);
  QFETCH(int, connectWait);
  QFETCH(QString, file);
  QFETCH(int, expectedState);
  QFETCH(QString, expectedDetail);
  QFETCH(int, expectedConnectWait);
  QFETCH(bool, expectedWaitArmed);

  const auto window = readyWindow();
  MainWindowTestAccess access(*window);
  if (file == "live") QCOMPARE(publishLive(), QString());
  if (file == "no address") QCOMPARE(testing::publishRunState(testing::runState("running", 7)), QString());
  if (file == "starting" || file == "stopped") QCOMPARE(testing::publishRunState(testing::runState(file.toStdString())), QString());
  if (file == "error") {
    tamrel::winclient::WinRunState run = testing::runState("error");
    run.Reason = "lease refused";
    QCOMPARE(testing::publishRunState(run), QString());
  }
  if (file == "untrusted") {
    // The right content from the wrong hand: no descriptor of the service's.
    QFile state(stateFile());
    QVERIFY(state.open(QIODevice::WriteOnly));
    QVERIFY(state.write(R"({"state":"stopped","session_id":0,"bytes_in":0,"bytes_out":0})") > 0);
  }
  window->setUiState(shown, "before");
  access.connectWait() = connectWait;
  access.restoreUnconfirmed() = false;

  window->refreshTunnelState();
  QCOMPARE(access.uiState(), expectedState);
  QCOMPARE(access.uiDetail(), expectedDetail);
  QCOMPARE(access.connectWait(), expectedConnectWait);
  QCOMPARE(access.restoreUnconfirmed(), file != "stopped" && file != "none");
  QCOMPARE(waits_.size(), size_t(expectedWaitArmed ? 1 : 0));
  if (expectedWaitArmed) {
    QCOMPARE(waits_[0].wait, std::chrono::milliseconds(540000));
    QCOMPARE(waits_[0].type, Qt::PreciseTimer);
  }
  if (expectedState == Connected) {
    QCOMPARE(access.traffic()->text(), QString("↓ 1234 B    ↑ 5678 B"));
  } else {
    QCOMPARE(access.traffic()->text(), QString("Traffic not confirmed"));
  }
}

void MainWindowTunnelTest::startupChecksFollowARunningTunnel_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<int>("expectedState");
  QTest::addColumn<bool>("pollerRunning");
  QTest::addColumn<QString>("expectedBox");
  QTest::newRow("no state file") << "none" << int(ReadySignedOut) << true << "";
  QTest::newRow("a live tunnel replaces ready") << "live" << int(Connected) << true << "";
  QTest::newRow("an untrusted file fails the checks")
      << "untrusted" << int(Error) << false << "[telemetry]\nCould not verify the background service status.";
}

void MainWindowTunnelTest::startupChecksFollowARunningTunnel() {
  QFETCH(QString, file);
  QFETCH(int, expectedState);
  QFETCH(bool, pollerRunning);
  QFETCH(QString, expectedBox);
  if (file == "live") QCOMPARE(publishLive(), QString());
  if (file == "untrusted") {
    QFile state(stateFile());
    QVERIFY(state.open(QIODevice::WriteOnly));
    QVERIFY(state.write("{}") > 0);
  }
  MainWindow window(host_->stateDir(), "https://api.example.test", "ignored.exe", presenter_);
  MainWindowTestAccess access(window);
  QCoreApplication::processEvents();
  QCOMPARE(access.uiState(), expectedState);
  QCOMPARE(access.checksPassed(), pollerRunning);
  QCOMPARE(access.poller()->isRunning(), pollerRunning);
  QCOMPARE(presenter_.boxes.size(), size_t(expectedBox.isEmpty() ? 0 : 1));
  if (!expectedBox.isEmpty()) QCOMPARE(presenter_.boxes[0].text, expectedBox);
}

void MainWindowTunnelTest::connectRequestStartsTheConnectWait() {
  const auto window = readyWindow();
  MainWindowTestAccess access(*window);
  holdVerifiedSession(access);
  access.pendingDisconnectId() = kForeignRequestId;

  window->sendConnectRequest();
  const QJsonObject request = testing::waitingRequest(host_->stateDir());
  QCOMPARE(request.value("action").toString(), QString("connect"));
  QCOMPARE(request.value("api_base").toString(), QString("https://api.example.test"));
  QCOMPARE(request.value("session_token").toString(), QString("member-token"));
  QCOMPARE(access.uiState(), int(Connecting));
  QCOMPARE(access.connectWait(), 1);
  QVERIFY(access.restoreUnconfirmed());
  QVERIFY(access.pendingDisconnectId().isEmpty());
  QCOMPARE(waits_.size(), size_t{1});
  QCOMPARE(waits_[0].wait, std::chrono::milliseconds(540000));
}

void MainWindowTunnelTest::connectRequestIsHeldBack_data() {
  QTest::addColumn<QString>("reason");
  QTest::addColumn<int>("expectedState");
  QTest::addColumn<QString>("expectedDetail");
  QTest::newRow("session not verified") << "unverified" << int(ReadySignedOut) << "";
  QTest::newRow("session of another base") << "other origin" << int(ReadySignedOut) << "";
  QTest::newRow("exit pending") << "exit" << int(ReadySignedOut) << "";
  QTest::newRow("update busy") << "update" << int(ReadySignedOut) << "";
  QTest::newRow("request cannot be written") << "no directory" << int(Error) << kT10;
}

void MainWindowTunnelTest::connectRequestIsHeldBack() {
  QFETCH(QString, reason);
  QFETCH(int, expectedState);
  QFETCH(QString, expectedDetail);
  const auto window = readyWindow();
  MainWindowTestAccess access(*window);
  holdVerifiedSession(access, reason == "other origin" ? QString("https://api.other.test") : kWindowBase);
  access.sessionVerified() = reason != "unverified";
  access.exitPending() = reason == "exit";
  access.updateBusy() = reason == "update";
  const QString moved = host_->stateDirOnHost() + ".away";
  if (reason == "no directory") QVERIFY(QDir().rename(host_->stateDirOnHost(), moved));

  window->sendConnectRequest();
  if (reason == "no directory") QVERIFY(QDir().rename(moved, host_->stateDirOnHost()));
  QVERIFY(!QFile::exists(testing::requestFileOnHost(host_->stateDir())));
  QCOMPARE(access.uiState(), expectedState);
  QCOMPARE(access.uiDetail(), expectedDetail);
  QVERIFY(!access.restoreUnconfirmed());
  QVERIFY(waits_.empty());
  QVERIFY(presenter_.boxes.empty());
}

void MainWindowTunnelTest::connectWaitExpiryTurnsAStuckConnectUnknown() {
  const auto window = readyWindow();
  MainWindowTestAccess access(*window);
  holdVerifiedSession(access);
  window->sendConnectRequest();
  QCOMPARE(testing::publishRunState(testing::runState("starting")), QString());
  window->refreshTunnelState();
  QCOMPARE(access.connectWait(), 2);
  QCOMPARE(waits_.size(), size_t{1});

  waits_[0].expired();
  QCOMPARE(access.connectWait(), 3);
  QCOMPARE(access.uiState(), int(StatusUnknown));
  QCOMPARE(access.uiDetail(), QString());

  QCOMPARE(publishLive(), QString());
  window->refreshTunnelState();
  QCOMPARE(access.uiState(), int(Connected));
  QCOMPARE(access.connectWait(), 0);
}

// A wait whose connect already came up, or that a newer wait replaced,
// leaves the display alone when it runs out.
void MainWindowTunnelTest::supersededWaitsDoNothing() {
  const auto window = readyWindow();
  MainWindowTestAccess access(*window);
  holdVerifiedSession(access);
  window->sendConnectRequest();
  QVERIFY(QFile::remove(testing::requestFileOnHost(host_->stateDir())));
  QCOMPARE(publishLive(), QString());
  window->refreshTunnelState();
  QCOMPARE(access.uiState(), int(Connected));
  QCOMPARE(waits_.size(), size_t{1});
  waits_[0].expired();
  QCOMPARE(access.uiState(), int(Connected));
  QCOMPARE(access.connectWait(), 0);

  window->onConnectClicked();
  QCOMPARE(access.uiState(), int(Disconnecting));
  QCOMPARE(waits_.size(), size_t{2});
  // Even with a connect still awaited, only the generation tells the old
  // wait apart.
  access.connectWait() = 1;
  waits_[0].expired();
  QCOMPARE(access.uiState(), int(Disconnecting));
  QCOMPARE(access.connectWait(), 1);
}

void MainWindowTunnelTest::disconnectFromTheMainButtonWaitsForItsReceipt_data() {
  QTest::addColumn<QString>("shown");
  QTest::newRow("connected") << "connected";
  QTest::newRow("status unknown") << "unknown";
}

void MainWindowTunnelTest::disconnectFromTheMainButtonWaitsForItsReceipt() {
  QFETCH(QString, shown);
  const auto window = connectedWindow();
  MainWindowTestAccess access(*window);
  if (shown == "unknown") window->setUiState(StatusUnknown, QString());

  window->onConnectClicked();
  const QJsonObject request = testing::waitingRequest(host_->stateDir());
  QCOMPARE(request.value("action").toString(), QString("disconnect"));
  QVERIFY(!request.contains("session_token"));
  QCOMPARE(access.pendingDisconnectId(), request.value("request_id").toString());
  QCOMPARE(access.uiState(), int(Disconnecting));
  QCOMPARE(access.uiDetail(), QString());
  QCOMPARE(waits_.size(), size_t{1});
  QCOMPARE(waits_[0].wait, std::chrono::milliseconds(130000));
  window->onConnectClicked();
  QCOMPARE(waits_.size(), size_t{1});

  // The service claims the request, restores the host, and answers another
  // request first: only this window's own receipt moves it.
  QVERIFY(testing::claimRequest(host_->stateDir(), "svc1"));
  QCOMPARE(serviceFinished(kForeignRequestId, "restored"), QString());
  access.poller()->poll();
  QCOMPARE(access.uiState(), int(Disconnecting));
  // Its own receipt while the claimed copy is still there keeps it waiting;
  // the first poll after the copy is gone, with nothing else changed, ends
  // the wait.
  QCOMPARE(testing::publishCompletion(access.pendingDisconnectId(), "restored"), QString());
  access.poller()->poll();
  QCOMPARE(access.uiState(), int(Disconnecting));
  access.poller()->poll();
  QCOMPARE(access.uiState(), int(Disconnecting));
  QVERIFY(testing::removeClaimedRequests(host_->stateDir()));
  access.poller()->poll();
  QCOMPARE(access.uiState(), int(ReadySignedOut));
  QVERIFY(!access.restoreUnconfirmed());
  QVERIFY(!access.quitAllowed());
}

void MainWindowTunnelTest::unconfirmedDisconnectTurnsUnknownThenFollowsLateReceipt_data() {
  QTest::addColumn<QString>("outcome");
  QTest::addColumn<int>("expectedState");
  QTest::addColumn<QString>("expectedDetail");
  QTest::newRow("restored") << "restored" << int(ReadySignedOut) << "";
  QTest::newRow("recovery failed") << "recovery_failed" << int(Error) << kT4;
}

void MainWindowTunnelTest::unconfirmedDisconnectTurnsUnknownThenFollowsLateReceipt() {
  QFETCH(QString, outcome);
  QFETCH(int, expectedState);
  QFETCH(QString, expectedDetail);
  const auto window = connectedWindow();
  MainWindowTestAccess access(*window);
  window->beginDisconnect();
  QCOMPARE(waits_.size(), size_t{1});
  QCOMPARE(waits_[0].type, Qt::CoarseTimer);

  waits_[0].expired();
  QCOMPARE(access.uiState(), int(StatusUnknown));
  QCOMPARE(access.uiDetail(), kT6);
  QVERIFY(presenter_.texts("open warning", "Tamrel exit deferred").isEmpty());
  // While the disconnect is unanswered a still running tunnel keeps the
  // display unknown.
  window->refreshTunnelState();
  QCOMPARE(access.uiState(), int(StatusUnknown));

  QVERIFY(QFile::remove(testing::requestFileOnHost(host_->stateDir())));
  QCOMPARE(serviceFinished(access.pendingDisconnectId(), outcome.toStdString()), QString());
  access.poller()->poll();
  QCOMPARE(access.uiState(), expectedState);
  QCOMPARE(access.uiDetail(), expectedDetail);
}

void MainWindowTunnelTest::disconnectThatCannotBeSent() {
  const auto window = connectedWindow();
  MainWindowTestAccess access(*window);
  access.pendingDisconnectId() = kForeignRequestId;
  const QString moved = host_->stateDirOnHost() + ".away";
  QVERIFY(QDir().rename(host_->stateDirOnHost(), moved));
  window->onConnectClicked();
  QVERIFY(QDir().rename(moved, host_->stateDirOnHost()));

  QVERIFY(access.pendingDisconnectId().isEmpty());
  QCOMPARE(access.uiState(), int(Connected));
  QCOMPARE(access.subtitle()->text(), kT7);
  QCOMPARE(presenter_.boxes.size(), size_t{1});
  QCOMPARE(presenter_.boxes[0].text, "[disconnect]\n" + kT7);
  QVERIFY(waits_.empty());
}

void MainWindowTunnelTest::exitWhileConnectedQuitsOnlyOnItsRestoredReceipt_data() {
  QTest::addColumn<QString>("leftover");
  QTest::newRow("a claimed copy") << "connect-request.json.claimed-svc1";
  QTest::newRow("a claimed copy of older versions") << "connect-request.json.claimed";
  QTest::newRow("an unclaimed request") << "connect-request.json";
}

void MainWindowTunnelTest::exitWhileConnectedQuitsOnlyOnItsRestoredReceipt() {
  QFETCH(QString, leftover);
  const auto window = connectedWindow();
  MainWindowTestAccess access(*window);
  QCOMPARE(access.uiState(), int(Connected));

  window->requestExit();
  QVERIFY(access.exitPending());
  QCOMPARE(access.uiState(), int(Disconnecting));
  QCOMPARE(access.uiDetail(), kT2);
  const QJsonObject request = testing::waitingRequest(host_->stateDir());
  QCOMPARE(request.value("action").toString(), QString("disconnect"));
  QCOMPARE(access.pendingDisconnectId(), request.value("request_id").toString());
  QVERIFY(!access.mainButton()->isEnabled());

  // The service has taken the request and restored the host, but the
  // receipt is for somebody else's request: that never releases the exit.
  QVERIFY(QFile::remove(testing::requestFileOnHost(host_->stateDir())));
  QCOMPARE(serviceFinished(kForeignRequestId, "restored"), QString());
  access.poller()->poll();
  QVERIFY(!access.quitAllowed());
  QCOMPARE(access.uiState(), int(Disconnecting));

  // Its own receipt arrives while a request is still being handled.
  const QString leftover_path = host_->stateDirOnHost() + "/" + leftover;
  QFile leftover_file(leftover_path);
  QVERIFY(leftover_file.open(QIODevice::WriteOnly));
  leftover_file.close();
  QCOMPARE(testing::publishCompletion(access.pendingDisconnectId(), "restored"), QString());
  access.poller()->poll();
  QVERIFY2(!access.quitAllowed(), "a request still being handled holds the exit");
  QVERIFY(access.exitPending());

  access.poller()->poll();
  QVERIFY(!access.quitAllowed());

  // The next poll once the leftover is gone releases it, although neither
  // the state nor the receipt changed.
  QVERIFY(QFile::remove(leftover_path));
  access.poller()->poll();
  QVERIFY(access.quitAllowed());
  QVERIFY(!access.exitPending());
  QVERIFY(!access.tray()->isVisible());
  QVERIFY(presenter_.texts("open warning", "Tamrel exit deferred").isEmpty());
}

void MainWindowTunnelTest::exitDecisions_data() {
  QTest::addColumn<QString>("situation");
  QTest::addColumn<bool>("quits");
  QTest::addColumn<bool>("disconnectWritten");
  QTest::addColumn<int>("expectedState");
  QTest::addColumn<QString>("deferred");

  QTest::newRow("nothing ever ran") << "idle" << true << false << int(ReadySignedOut) << "";
  QTest::newRow("a foreign receipt from before the start") << "foreign receipt" << true << false
                                                           << int(ReadySignedOut) << "";
  QTest::newRow("after a restored disconnect") << "restored" << true << false << int(ReadySignedOut) << "";
  QTest::newRow("an untrusted state file asks for a disconnect")
      << "untrusted" << false << true << int(Disconnecting) << "";
  QTest::newRow("an untrusted file while a disconnect is awaited elsewhere")
      << "untrusted awaited" << false << false << int(ReadySignedOut) << kT1;
  QTest::newRow("an untrusted file while disconnecting waits")
      << "untrusted disconnecting" << false << false << int(Disconnecting) << "";
  QTest::newRow("a connect written in this run") << "connect sent" << false << true << int(Disconnecting) << "";
  QTest::newRow("an update being prepared") << "update" << false << false << int(ReadySignedOut) << kT9;
  QTest::newRow("the service gone when a disconnect is needed")
      << "service stopped" << false << false << int(Connected) << kT8;
  QTest::newRow("a disconnect that failed to restore") << "recovery failed" << false << false
                                                       << int(ReadySignedOut) << kT1;
}

void MainWindowTunnelTest::exitDecisions() {
  QFETCH(QString, situation);
  QFETCH(bool, quits);
  QFETCH(bool, disconnectWritten);
  QFETCH(int, expectedState);
  QFETCH(QString, deferred);
  auto window = situation == "service stopped" ? connectedWindow() : readyWindow();
  MainWindowTestAccess access(*window);
  if (situation == "foreign receipt") QCOMPARE(testing::publishCompletion(kForeignRequestId, "restored"), QString());
  if (situation == "restored" || situation == "recovery failed") {
    access.pendingDisconnectId() = "5d0c7a2e-1f3b-4c8d-9e6a-2b7c4d1e0f93";
    QCOMPARE(testing::publishCompletion(access.pendingDisconnectId(),
                                        situation == "restored" ? "restored" : "recovery_failed"),
             QString());
  }
  if (situation.startsWith("untrusted")) {
    QFile state(stateFile());
    QVERIFY(state.open(QIODevice::WriteOnly));
    QVERIFY(state.write("not json") > 0);
  }
  if (situation == "untrusted awaited") access.pendingDisconnectId() = kForeignRequestId;
  if (situation == "untrusted disconnecting") {
    access.pendingDisconnectId() = kForeignRequestId;
    window->setUiState(Disconnecting, QString());
  }
  if (situation == "connect sent") access.restoreUnconfirmed() = true;
  if (situation == "update") access.updateBusy() = true;
  if (situation == "service stopped") QVERIFY(host_->reportService(tamrel::platform::SERVICE_STOPPED));

  window->requestExit();
  QCOMPARE(access.quitAllowed(), quits);
  QCOMPARE(access.exitPending(), !quits && deferred.isEmpty());
  QCOMPARE(testing::waitingRequest(host_->stateDir()).value("action").toString(),
           QString(disconnectWritten ? "disconnect" : ""));
  QCOMPARE(access.uiState(), expectedState);
  if (access.exitPending()) QCOMPARE(access.uiDetail(), kT2);
  QCOMPARE(presenter_.texts("open warning", "Tamrel exit deferred"), deferred.isEmpty() ? QStringList() : QStringList{deferred});
  if (!deferred.isEmpty()) QVERIFY(window->isVisible());
}

void MainWindowTunnelTest::exitWaitingForReceiptIsDeferred_data() {
  QTest::addColumn<QString>("ending");
  QTest::addColumn<int>("expectedState");
  QTest::addColumn<QString>("expectedDetail");
  QTest::addColumn<QString>("deferred");
  QTest::newRow("the service could not restore")
      << "recovery_failed" << int(Error) << kT3 << kT3;
  QTest::newRow("no receipt within the wait") << "no receipt" << int(StatusUnknown) << kT6 << kT1;
}

void MainWindowTunnelTest::exitWaitingForReceiptIsDeferred() {
  QFETCH(QString, ending);
  QFETCH(int, expectedState);
  QFETCH(QString, expectedDetail);
  QFETCH(QString, deferred);
  const auto window = connectedWindow();
  MainWindowTestAccess access(*window);
  window->hide();
  window->requestExit();
  QVERIFY(access.exitPending());
  QVERIFY(QFile::remove(testing::requestFileOnHost(host_->stateDir())));

  if (ending == "no receipt") {
    QCOMPARE(waits_.size(), size_t{1});
    waits_[0].expired();
  } else {
    QCOMPARE(serviceFinished(access.pendingDisconnectId(), ending.toStdString()), QString());
    access.poller()->poll();
  }
  QVERIFY(!access.quitAllowed());
  QVERIFY(!access.exitPending());
  QCOMPARE(access.uiState(), expectedState);
  QCOMPARE(access.uiDetail(), expectedDetail);
  QCOMPARE(presenter_.texts("open warning", "Tamrel exit deferred"), QStringList{deferred});
  QVERIFY(window->isVisible());
  QVERIFY(access.mainButton()->isEnabled());
}

void MainWindowTunnelTest::updateGate_data() {
  QTest::addColumn<QString>("situation");
  QTest::addColumn<bool>("open");
  QTest::newRow("after this window's restored disconnect") << "restored" << true;
  QTest::newRow("a window that never asked for a disconnect") << "never asked" << false;
  QTest::newRow("a receipt for another request") << "foreign receipt" << false;
  QTest::newRow("the service could not restore") << "recovery failed" << false;
  QTest::newRow("a request waiting") << "request waiting" << false;
  QTest::newRow("outside the standard install location") << "install elsewhere" << false;
  QTest::newRow("the service stopped") << "service stopped" << false;
}

void MainWindowTunnelTest::updateGate() {
  QFETCH(QString, situation);
  QFETCH(bool, open);
  const auto window = connectedWindow();
  MainWindowTestAccess access(*window);
  access.setInstallLocationStatus(situation == "install elsewhere" ? 2 : 1);
  if (situation != "never asked") {
    window->beginDisconnect();
    QVERIFY(!access.pendingDisconnectId().isEmpty());
    QVERIFY(QFile::remove(testing::requestFileOnHost(host_->stateDir())));
    const QString answered = situation == "foreign receipt" ? kForeignRequestId : access.pendingDisconnectId();
    QCOMPARE(serviceFinished(answered, situation == "recovery failed" ? "recovery_failed" : "restored"), QString());
  } else {
    QCOMPARE(testing::removeRunState(), QString());
    window->refreshTunnelState();
  }
  if (situation == "request waiting") {
    QFile request(testing::requestFileOnHost(host_->stateDir()));
    QVERIFY(request.open(QIODevice::WriteOnly));
  }
  if (situation == "service stopped") QVERIFY(host_->reportService(tamrel::platform::SERVICE_STOPPED));

  QCOMPARE(window->networkRestoredForUpdate(), open);
}

}  // namespace tamr

QTEST_MAIN(tamr::MainWindowTunnelTest)
#include "main_window_tunnel_test.moc"
