// The front end's whole tunnel road against the service's real request
// loop: this process is the computer, in the connect fixture's network
// namespaces with tamrel-testserver behind a veth, and runs the service's
// loop and connect flow with the control plane's production base pointed at
// a fake one over HTTPS. The front end is a copy of this program under an
// ordinary user's uid: its connect request is taken, the run comes up and
// the window shows it Connected through its poller; its Disconnect then
// ends the run, and the window returns to Ready only on the service's
// "restored" with nothing left to handle.
// The connect flow names a parameter "signals", which Qt makes a keyword:
// its headers come before any of Qt's.
#include "cmd/tamrel-winclient/connect/connect_chain.h"
#include "cmd/tamrel-winclient/connect/process_values.h"
#include "cmd/tamrel-winclient/connect/tests/connect_e2e_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QtTest>
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/testsupport/scoped_environment.h"
#include "cmd/tamrel-winclient/account/privacy_acceptance.h"
#include "cmd/tamrel-winclient/backgroundservice/request_files.h"
#include "cmd/tamrel-winclient/backgroundservice/service_loop.h"
#include "cmd/tamrel-winclient/backgroundservice/service_records.h"
#include "cmd/tamrel-winclient/clientcore/builtin_settings.h"
#include "cmd/tamrel-winclient/session/run_state_store.h"
#include "cmd/tamrel-winclient/service/shared_state_path.h"
#include "fixtures/privileged_qt.h"
#include "front_end_user.h"
#include "gui/host_path.h"
#include "gui/main_window.h"
#include "gui/privacy_consent.h"
#include "gui/ui_state.h"
#include "http/client.h"
#include "main_window_access.h"
#include "platform/winsvc.h"
#include "recording_presenter.h"
#include "testpeers/http/fake_control_plane.h"
#include "testpeers/http/fake_lease_endpoints.h"
#include "testpeers/stream_certs.h"
#include "tunnel_service_files.h"

namespace tamr {
namespace {

namespace wc = tamrel::winclient;

// Set in the environment of the copy that plays the front end: the control
// plane's base.
constexpr char kFrontEndBaseVariable[] = "TAMREL_GUI_E2E_API_BASE";
constexpr char kMemberToken[] = "member-token";

using testing::kPatienceMs;

// The other user may read and walk into (not change) a folder root made.
bool letOthersThrough(const std::filesystem::path& folder) {
  return chmod(folder.c_str(), 0755) == 0;
}

std::optional<wc::serviceCompletion> completionRecord() {
  QFile file(testing::requestFileOnHost(testsupport::kStateDirText) +
             QString::fromStdString(std::string(wc::serviceCompletionSuffix)));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.readAll();
  auto completion = wc::readServiceCompletion(std::string_view(bytes.constData(), bytes.size()));
  if (!completion) return std::nullopt;
  return *completion;
}

// The connect fixture's two namespaces, test server, drive and simulated
// network host, set up and torn down by this QtTest program.
struct ServiceRoad : tamrel::winclient::e2e::ConnectEndToEnd {
  using ConnectEndToEnd::HostRoutes;
  using ConnectEndToEnd::SetUp;
  using ConnectEndToEnd::TearDown;
  void TestBody() override {}

  std::filesystem::path driveRoot() const { return driveRoot_; }
  std::filesystem::path systemDir() const { return host_->SystemDir(); }
  std::filesystem::path hostRoot() const { return host_->Root(); }
  const std::string& serverAt() const { return serverAt_; }
  const std::vector<tamrel::platform::winhost::Route>& seedRoutes() const { return seedRoutes_; }
};

}  // namespace

class FrontEndConnectE2eTest : public QObject {
  Q_OBJECT

 private slots:
  void frontEndConnectsAndDisconnectsThroughTheService();
  void frontEndAsOrdinaryUser();

};

void FrontEndConnectE2eTest::frontEndConnectsAndDisconnectsThroughTheService() {
  if (testing::isFrontEndCopy()) QSKIP("the front end's copy plays only its own part");
  ServiceRoad road;
  road.SetUp();
  struct TearDownAtEnd {
    ServiceRoad& road;
    ~TearDownAtEnd() { road.TearDown(); }
  } tear_down{road};
  if (::testing::Test::IsSkipped()) TAMR_SKIP_PRIVILEGED("the connect fixture cannot make its namespaces");
  QVERIFY2(!::testing::Test::HasFailure(), "the connect fixture could not set itself up");

  auto certificates = tamrel::testpeers::TestCertificates::Make({"127.0.0.1"});
  QVERIFY2(certificates, certificates ? "" : certificates.error().Message().c_str());
  const tamrel::base::testsupport::ScopedEnvironment trusted(tamrel::http::caFileVariable, certificates->CAFile());
  auto started = tamrel::testpeers::FakeControlPlane::Start(
      {.scheme = tamrel::testpeers::Scheme::https,
       .tls = tamrel::testpeers::TLSServerOptions{.certFile = certificates->CertFile(),
                                                  .keyFile = certificates->KeyFile()}});
  QVERIFY2(started, started ? "" : started.error().Message().c_str());
  std::unique_ptr<tamrel::testpeers::FakeControlPlane> fake = std::move(*started);
  tamrel::testpeers::FakeLease lease;
  lease.serverAddr = road.serverAt();
  lease.psk = tamrel::winclient::e2e::kPSK;
  lease.reportURL = "";
  tamrel::testpeers::ScriptLeaseFlow(*fake, lease);

  // The installed state directory, and a way in for the front end's user to
  // the folders this process made for the drive, the system directory and
  // the service's record.
  for (const char* dir : {"C:\\ProgramData", "C:\\ProgramData\\Tamrel", "C:\\ProgramData\\Tamrel\\winclient"}) {
    QVERIFY2(mkdir(tamrel::platform::HostPathOf(dir).c_str(), 0755) == 0, dir);
  }
  QVERIFY(testing::describe("C:\\ProgramData\\Tamrel", testsupport::kParentDirSddl));
  QVERIFY(testing::describe(QString::fromUtf8(wc::sharedWinStateDir), testsupport::kStateDirSddl));
  for (const std::filesystem::path& folder :
       {road.driveRoot(), road.driveRoot() / "c", road.systemDir(), road.hostRoot()}) {
    QVERIFY2(letOthersThrough(folder), folder.c_str());
  }
  // The consent as the helper records it, readable by the users the state
  // directory admits, as its inherited rules make it on Windows.
  QVERIFY(!wc::SavePrivacyAcceptance(wc::sharedWinStateDir, {.PrivacyPolicyAccepted = true}));
  QVERIFY(chmod(hostPath(QString("C:/ProgramData/Tamrel/winclient/") + kAcceptanceFileName).toUtf8().constData(),
                0644) == 0);
  tamrel::platform::SERVICE_STATUS running{};
  running.dwServiceType = tamrel::platform::SERVICE_WIN32_OWN_PROCESS;
  running.dwCurrentState = tamrel::platform::SERVICE_RUNNING;
  QVERIFY(tamrel::platform::ReportConsoleServiceStatus(u"TamrelTunnel", running) != 0);

  wc::setUpdateCheckURL("");
  const wc::scopedBuiltinOverride production(wc::builtinSetting::productionAPIBase, fake->BaseURL());
  wc::tamrelTunnelService service(std::string(wc::sharedWinStateDir), wc::runConnectFlow,
                                  wc::serviceLoopTimings{.tick = std::chrono::milliseconds(50)});
  auto [ctx, cancel] = tamrel::base::Context::WithCancel(tamrel::base::Context::Background());
  tamrel::base::Error loop_result;
  std::jthread loop([&, ctx = ctx] { loop_result = service.serveLoopWithRequestWake(ctx, nullptr); });
  struct CancelAtEnd {
    std::function<void()> cancel;
    std::jthread& loop;
    ~CancelAtEnd() {
      cancel();
      if (loop.joinable()) loop.join();
    }
  } stop_loop{cancel, loop};

  const testing::FrontEndSettings settings;
  QVERIFY(settings.ready());
  QProcessEnvironment front_end_base;
  front_end_base.insert(kFrontEndBaseVariable, QString::fromStdString(fake->BaseURL()));
  front_end_base.insert("LOCALAPPDATA", settings.dir.path());
  const std::optional<QString> failure = testing::failureOfFrontEndCopy(
      settings, "tamr::FrontEndConnectE2eTest", "frontEndAsOrdinaryUser", front_end_base);
  QVERIFY2(!failure, failure ? qPrintable(*failure) : "");

  // The run was the front end's: its token bought the lease.
  const auto requests = fake->Requests();
  const auto material = std::ranges::find(requests, std::string(tamrel::testpeers::fakeConnectMaterialPath),
                                          &tamrel::testpeers::RecordedRequest::path);
  QVERIFY(material != requests.end());
  QVERIFY(std::ranges::find(material->headers, std::pair<std::string, std::string>{
                                                   "Authorization", std::string("Bearer ") + kMemberToken}) !=
          material->headers.end());
  const std::optional<wc::serviceCompletion> completion = completionRecord();
  QVERIFY(completion);
  QCOMPARE(completion->Outcome, std::string(wc::serviceOutcomeRestored));
  QVERIFY2(road.HostRoutes() == road.seedRoutes(), "the host's routes are restored");
  auto left = wc::LoadWinRunState(wc::sharedWinStateDir);
  QVERIFY(left);
  QVERIFY2(!*left, "state.json is gone");

  cancel();
  loop.join();
  QVERIFY2(!loop_result, loop_result.Message().c_str());
}

void FrontEndConnectE2eTest::frontEndAsOrdinaryUser() {
  if (!testing::isFrontEndCopy()) QSKIP("runs only in the front end's copy");
  QCOMPARE(geteuid(), testsupport::kUserUid);
  testing::useFrontEndSettingsWithConsent();
  const QString state_dir = testsupport::kStateDirText;
  const QString api_base = qEnvironmentVariable(kFrontEndBaseVariable);
  testing::RecordingPresenter presenter;
  MainWindow window(state_dir, api_base, "ignored.exe", presenter);
  MainWindowTestAccess access(window);
  QCoreApplication::processEvents();
  // The display state, its detail and the first box, for a failure's message.
  const auto shown = [&] {
    return QString("state %1 \"%2\" %3")
        .arg(access.uiState())
        .arg(access.uiDetail(), presenter.boxes.empty() ? QString() : presenter.boxes[0].text);
  };
  QVERIFY2(access.uiState() == ReadySignedOut, qPrintable(shown()));

  // What a session check the server confirmed leaves behind.
  access.session() = MemberSession{kMemberToken, "member@fake.test", api_base, "usr_1", ""};
  access.sessionVerified() = true;
  window.sendConnectRequest();
  QCOMPARE(access.uiState(), int(Connecting));
  QVERIFY2(QTest::qWaitFor([&] { return access.uiState() == Connected; }, kPatienceMs), qPrintable(shown()));
  QVERIFY2(access.uiDetail().startsWith(QString("VIP ") + tamrel::winclient::e2e::kVirtualIP),
           qPrintable(access.uiDetail()));

  window.onConnectClicked();
  QCOMPARE(access.uiState(), int(Disconnecting));
  const QString disconnect_id = access.pendingDisconnectId();
  QVERIFY(!disconnect_id.isEmpty());
  QVERIFY2(QTest::qWaitFor([&] { return access.uiState() == ReadySignedIn; }, kPatienceMs), qPrintable(shown()));
  QVERIFY(!access.restoreUnconfirmed());
  QCOMPARE(access.pendingDisconnectId(), disconnect_id);
  QVERIFY(testing::waitingRequest(state_dir).isEmpty());
  QVERIFY(QDir(hostPath(state_dir)).entryList({"connect-request.json.claimed*"}, QDir::Files | QDir::Hidden).isEmpty());
  const std::optional<wc::serviceCompletion> completion = completionRecord();
  QVERIFY(completion);
  QCOMPARE(QString::fromStdString(completion->RequestID), disconnect_id);
  QVERIFY(presenter.boxes.empty());
}

}  // namespace tamr

QTEST_MAIN(tamr::FrontEndConnectE2eTest)
#include "front_end_connect_e2e_test.moc"
