// The service handler over the real request loop in a temporary state
// directory, with a connect function that is never reached: the statuses it
// reports for each way a service ends, and the console run as the front
// end's status query sees it.
#include "cmd/tamrel-winclient/backgroundservice/service_control.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/testsupport/log_capture.h"
#include "base/testsupport/scoped_environment.h"
#include "cmd/tamrel-winclient/clientcore/process_checks.h"
#include "cmd/tamrel-winclient/service/tests/shared_dir_fixture.h"
#include "cmd/tamrel-winclient/session/run_state_store.h"
#include "cmd/tamrel-winclient/session/tests/run_state_fixture.h"
#include "cmd/tamrel-winclient/winnet/process_identity.h"
#include "cmd/tamrel-winclient/winnet/state_dir_lock.h"
#include "platform/winhost/host_state.h"
#include "platform/winsvc.h"

namespace tamrel::winclient {
namespace {

using platform::testing::Wide;
using namespace std::chrono_literals;

constexpr const char* kUserStateDir = "C:\\Users\\ana\\AppData\\Local\\Tamrel\\winclient";
// Long enough that no periodic stop-pending report comes unless a test
// shrinks it.
constexpr auto kNoPeriodicReports = std::chrono::hours(1);
// Only a broken handler makes a test wait this long.
constexpr auto kGiveUp = 30s;

using State = serviceStatus::state;

// The statuses a handler reported, in order; tests wait on new ones.
class statusRecorder {
 public:
  serviceStatusSink sink() {
    return [this](const serviceStatus& status) {
      std::lock_guard lock(mu_);
      statuses_.push_back(status);
      changed_.notify_all();
    };
  }
  // Waits until a status satisfies pred; false when none came in time.
  template <typename Pred>
  bool waitFor(Pred pred) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kGiveUp, [&] {
      for (const serviceStatus& status : statuses_) {
        if (pred(status)) return true;
      }
      return false;
    });
  }
  bool waitForState(State state) {
    return waitFor([state](const serviceStatus& s) { return s.State == state; });
  }
  std::vector<serviceStatus> statuses() {
    std::lock_guard lock(mu_);
    return statuses_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<serviceStatus> statuses_;
};

// The parts of a status the tests compare, as one readable text.
std::string describe(const serviceStatus& s) {
  const char* names[] = {"start pending", "running", "stop pending", "stopped"};
  return fmt::format("{} accepts={} checkpoint={} hint={} exit={} specific={}", names[s.State], s.acceptsStop,
                     s.checkpoint, s.waitHintMillis, s.exitCode, s.serviceSpecificExitCode);
}

std::vector<std::string> describe(const std::vector<serviceStatus>& statuses) {
  std::vector<std::string> texts;
  for (const serviceStatus& s : statuses) texts.push_back(describe(s));
  return texts;
}

const std::string kStartPending = describe(serviceStatus{.State = State::startPending});
const std::string kRunning = describe(serviceStatus{.State = State::running, .acceptsStop = true});
const std::string kFirstStopPending =
    describe(serviceStatus{.State = State::stopPending, .checkpoint = 1, .waitHintMillis = 5000});
const std::string kStopped = describe(serviceStatus{.State = State::stopped});
const std::string kStoppedFailed = describe(serviceStatus{
    .State = State::stopped, .serviceSpecificExitCode = 1, .exitCode = platform::ERROR_SERVICE_SPECIFIC_ERROR});

// Puts a request in once the handler has taken the one before.
void send(serviceChangeChannel& requests, serviceChangeRequest request) {
  while (!requests.offer(static_cast<int>(request))) std::this_thread::yield();
}

// A record of this very process as a live run would have left it: the
// loop's last check finds the network not restored.
WinRunState liveRecordOfThisProcess() {
  WinRunState record = testsupport::runningRecord();
  record.PID = getpid();
  record.Exe = processImageName(getpid());
  record.ProcessCreated = processCreated(getpid()).value_or(0);
  return record;
}

class ServiceControlTest : public platform::testing::DriveRootTest {
 protected:
  void SetUp() override {
    DriveRootTest::SetUp();
    std::filesystem::create_directories(LinuxPath(kUserStateDir));
    char pattern[] = "/tmp/tamrel-winhost-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    hostDir_ = pattern;
    hostRoot_.emplace(platform::winhost::kHostRootVariable, hostDir_);
  }
  void TearDown() override {
    hostRoot_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(hostDir_, ignored);
    DriveRootTest::TearDown();
  }

  // The handler on its own thread, as the control manager's dispatcher
  // runs it.
  struct running {
    tamrelTunnelService service;
    serviceChangeChannel requests;
    statusRecorder recorder;
    std::pair<bool, std::uint32_t> result{};
    std::jthread handler;

    running(const std::string& stateDir, std::chrono::nanoseconds statusEvery)
        : service(stateDir, [](const Config&, sessionSink&) { return base::NewError("no connect in these tests"); }),
          handler([this, statusEvery] { result = Execute(service, {}, requests, recorder.sink(), statusEvery); }) {}
    std::pair<bool, std::uint32_t> wait() {
      handler.join();
      return result;
    }
  };

  std::unique_ptr<running> start(const std::string& stateDir = kUserStateDir,
                                 std::chrono::nanoseconds statusEvery = kNoPeriodicReports) {
    return std::make_unique<running>(stateDir, statusEvery);
  }

  std::string hostDir_;
  std::optional<base::testsupport::ScopedEnvironment> hostRoot_;
};

TEST_F(ServiceControlTest, StopsOnAStopOrShutdownWithTheLoopsVerdict) {
  struct Case {
    const char* name;
    serviceChangeRequest request;
    bool networkLeftBehind;
    std::pair<bool, std::uint32_t> result;
    std::string last;
  } cases[] = {
      {"stop", serviceChangeRequest::stop, false, {false, 0}, kStopped},
      {"shutdown", serviceChangeRequest::shutdown, false, {false, 0}, kStopped},
      {"stop with the network not restored", serviceChangeRequest::stop, true, {true, 1}, kStoppedFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(RemoveWinRunState(kUserStateDir).ok());
    if (c.networkLeftBehind) {
      ASSERT_TRUE(SaveWinRunState(kUserStateDir, liveRecordOfThisProcess()).ok());
    }
    auto service = start();
    ASSERT_TRUE(service->recorder.waitForState(State::running));
    send(service->requests, c.request);
    EXPECT_EQ(service->wait(), c.result);
    EXPECT_EQ(describe(service->recorder.statuses()),
              (std::vector<std::string>{kStartPending, kRunning, kFirstStopPending, c.last}));
  }
}

TEST_F(ServiceControlTest, InterrogateReportsAgainAndOtherRequestsAreIgnored) {
  auto service = start();
  ASSERT_TRUE(service->recorder.waitForState(State::running));
  send(service->requests, serviceChangeRequest::other);
  send(service->requests, static_cast<serviceChangeRequest>(platform::SERVICE_CONTROL_PAUSE));
  send(service->requests, serviceChangeRequest::interrogate);
  ASSERT_TRUE(service->recorder.waitFor([n = 0](const serviceStatus& s) mutable {
    return s.State == State::running && ++n == 2;
  }));
  send(service->requests, serviceChangeRequest::stop);
  EXPECT_EQ(service->wait(), (std::pair<bool, std::uint32_t>{false, 0}));
  EXPECT_EQ(describe(service->recorder.statuses()),
            (std::vector<std::string>{kStartPending, kRunning, kRunning, kFirstStopPending, kStopped}));
}

TEST_F(ServiceControlTest, ALoopThatEndsByItselfStopsTheServiceWithItsError) {
  // Stale request metadata that cannot be cleared ends the loop at once.
  for (const char* leftover : {"connect-request.json.done", "connect-request.json.claimed"}) {
    SCOPED_TRACE(leftover);
    const std::filesystem::path blocker = std::filesystem::path(LinuxPath(kUserStateDir)) / leftover;
    std::filesystem::create_directories(blocker / "inside");
    auto service = start();
    EXPECT_EQ(service->wait(), (std::pair<bool, std::uint32_t>{true, 1}));
    EXPECT_EQ(describe(service->recorder.statuses()),
              (std::vector<std::string>{kStartPending, kRunning, kStoppedFailed}));
    std::filesystem::remove_all(blocker);
  }
}

TEST_F(ServiceControlTest, StopPendingIsReportedAgainUntilTheLoopEnds) {
  // The loop's last check waits for the lifecycle lock this test holds.
  auto unlock = lockWinStateDir(kUserStateDir);
  ASSERT_TRUE(unlock.has_value()) << unlock.error().Message();
  auto service = start(kUserStateDir, 1ms);
  ASSERT_TRUE(service->recorder.waitForState(State::running));
  send(service->requests, serviceChangeRequest::stop);
  ASSERT_TRUE(service->recorder.waitFor([](const serviceStatus& s) { return s.checkpoint >= 4; }));
  EXPECT_NE(service->recorder.statuses().back().State, State::stopped);
  (*unlock)();
  EXPECT_EQ(service->wait(), (std::pair<bool, std::uint32_t>{false, 0}));

  std::vector<serviceStatus> statuses = service->recorder.statuses();
  ASSERT_GE(statuses.size(), 7u);
  EXPECT_EQ(describe(statuses.front()), kStartPending);
  EXPECT_EQ(describe(statuses[1]), kRunning);
  EXPECT_EQ(describe(statuses.back()), kStopped);
  for (std::size_t i = 2; i + 1 < statuses.size(); ++i) {
    EXPECT_EQ(describe(statuses[i]),
              describe(serviceStatus{.State = State::stopPending,
                                     .checkpoint = static_cast<std::uint32_t>(i - 1),
                                     .waitHintMillis = 5000}));
  }
}

class ServiceControlSharedDirTest : public testing::SharedDirTest {
 protected:
  void SetUp() override {
    SharedDirTest::SetUp();
    char pattern[] = "/tmp/tamrel-winhost-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    hostDir_ = pattern;
    hostRoot_.emplace(platform::winhost::kHostRootVariable, hostDir_);
  }
  void TearDown() override {
    hostRoot_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(hostDir_, ignored);
    SharedDirTest::TearDown();
  }
  std::string hostDir_;
  std::optional<base::testsupport::ScopedEnvironment> hostRoot_;
};

TEST_F(ServiceControlSharedDirTest, TheSharedNamespaceIsHeldForTheServicesLife) {
  TAMREL_REQUIRE_ROOT();
  tamrelTunnelService service(std::string(testing::kStateDir),
                              [](const Config&, sessionSink&) { return base::NewError("no connect in this test"); });
  serviceChangeChannel requests;
  statusRecorder recorder;
  std::pair<bool, std::uint32_t> result{};
  std::jthread handler([&] { result = Execute(service, {}, requests, recorder.sink(), kNoPeriodicReports); });
  ASSERT_TRUE(recorder.waitForState(State::running));

  const std::string aside = Path(testing::kParentDir, "aside");
  EXPECT_FALSE(platform::MoveFileExW(Wide(testing::kStateDir).c_str(), Wide(aside).c_str(), 0));
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_SHARING_VIOLATION);

  send(requests, serviceChangeRequest::stop);
  handler.join();
  EXPECT_EQ(result, (std::pair<bool, std::uint32_t>{false, 0}));
  EXPECT_TRUE(platform::MoveFileExW(Wide(testing::kStateDir).c_str(), Wide(aside).c_str(), 0));
}

TEST_F(ServiceControlSharedDirTest, AFailedNamespaceCheckStopsTheStart) {
  TAMREL_REQUIRE_ROOT();
  // Everyone may change the state directory.
  ASSERT_TRUE(SetSddl(testing::kStateDir, "O:SYD:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0xa01200ab;;;WD)"));
  base::testsupport::LogCapture log;
  tamrelTunnelService service(std::string(testing::kStateDir),
                              [](const Config&, sessionSink&) { return base::NewError("no connect in this test"); });
  serviceChangeChannel requests;
  statusRecorder recorder;
  EXPECT_EQ(Execute(service, {}, requests, recorder.sink()), (std::pair<bool, std::uint32_t>{true, 1}));
  EXPECT_EQ(describe(recorder.statuses()), (std::vector<std::string>{kStartPending, kStoppedFailed}));
  EXPECT_EQ(log.Count("tamrel/service: 共享 IPC 目录权限未通过检查"), 1);
  // The loop never ran: it would have made its lifecycle lock.
  EXPECT_FALSE(std::filesystem::exists(LinuxPath(Path(testing::kStateDir, "lifecycle.lock"))));
}

// The front end's view of the console service: the status the control
// manager's query gives.
std::optional<platform::SERVICE_STATUS> queryTunnelService() {
  platform::SC_HANDLE manager = platform::OpenSCManagerW(nullptr, nullptr, platform::SC_MANAGER_CONNECT);
  if (manager == nullptr) return std::nullopt;
  std::optional<platform::SERVICE_STATUS> result;
  if (platform::SC_HANDLE service = platform::OpenServiceW(manager, u"TamrelTunnel", platform::SERVICE_QUERY_STATUS)) {
    platform::SERVICE_STATUS status{};
    if (platform::QueryServiceStatus(service, &status)) result = status;
    EXPECT_TRUE(platform::CloseServiceHandle(service));
  }
  EXPECT_TRUE(platform::CloseServiceHandle(manager));
  return result;
}

TEST_F(ServiceControlTest, AConsoleServiceStopsOnATerminateSignalAndReportsToTheQuery) {
  EXPECT_FALSE(queryTunnelService());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(runServiceStateDir(kUserStateDir));

  // Polls the record as the front end does, until the service runs.
  std::optional<platform::SERVICE_STATUS> status;
  for (auto until = std::chrono::steady_clock::now() + kGiveUp; std::chrono::steady_clock::now() < until;) {
    status = queryTunnelService();
    if (status && status->dwCurrentState == platform::SERVICE_RUNNING) break;
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(status && status->dwCurrentState == platform::SERVICE_RUNNING);
  EXPECT_EQ(status->dwControlsAccepted, platform::SERVICE_ACCEPT_STOP | platform::SERVICE_ACCEPT_SHUTDOWN);
  EXPECT_EQ(status->dwServiceType, platform::SERVICE_WIN32_OWN_PROCESS);

  ASSERT_EQ(kill(child, SIGTERM), 0);
  int wstatus = 0;
  ASSERT_EQ(waitpid(child, &wstatus, 0), child);
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), 0);

  status = queryTunnelService();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->dwCurrentState, platform::SERVICE_STOPPED);
  EXPECT_EQ(status->dwWin32ExitCode, platform::ERROR_SUCCESS);
  EXPECT_EQ(status->dwServiceSpecificExitCode, 0u);
}

}  // namespace
}  // namespace tamrel::winclient
