// Attempt endings that need no running tunnel: the adapter comes from the
// wintun stand-in's memory backend, the host from the simulated host where a
// step asks it, the control plane from the fake on loopback.
#include "cmd/tamrel-winclient/connect/chain_attempt.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/tamrel-winclient/account/privacy_acceptance.h"
#include "cmd/tamrel-winclient/clientcore/classified_error.h"
#include "cmd/tamrel-winclient/clientcore/process_checks.h"
#include "cmd/tamrel-winclient/connect/process_values.h"
#include "cmd/tamrel-winclient/session/attempt_retry.h"
#include "cmd/tamrel-winclient/session/connect_errors.h"
#include "platform/testsupport/standin.h"
#include "platform/winhost/testsupport/simulated_host.h"
#include "testpeers/http/fake_control_plane.h"
#include "testpeers/http/fake_lease_endpoints.h"
#include "wintun/adapter.h"
#include "wintun/library.h"
#include "wintun/names.h"

namespace tamrel::winclient {
namespace {

namespace standin = platform::wintun_standin;
namespace wh = platform::winhost;

// The process binds wintun.dll once, from the system directory of its first
// use, so the tests reach the stand-in through one directory that lives as
// long as the process and is bound before any test runs. It holds what a
// simulated host's directory holds, for the other tests of the binary that
// run on this binding.
class WintunBindingEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    system_ = std::make_unique<platform::testsupport::TempSystemDirectory>(true);
    system_->InstallStandInPrograms();
    system_->InstallIphlpapiLibrary();
    auto bound = wintun::procAddress("WintunOpenAdapter");
    ASSERT_TRUE(bound) << bound.error().Message();
    control_ = platform::testsupport::StandInControl();
  }
  // Aborts rather than returning a null reference when a test reaches for the control before SetUp
  // has stored it.
  static standin::Control& Control() {
    if (control_ == nullptr) std::abort();
    return *control_;
  }

 private:
  std::unique_ptr<platform::testsupport::TempSystemDirectory> system_;
  // Static, so that fixtures reach the control without a pointer to the environment object, which
  // GoogleTest owns.
  static inline standin::Control* control_ = nullptr;
};

// Registration happens while globals are initialised, hence before the tests start. Nothing reads
// the variable; it exists for its initialiser.
[[maybe_unused]] testing::Environment* const wintunBinding =
    testing::AddGlobalTestEnvironment(new WintunBindingEnvironment);

// Keeps each call with its argument, in order, so a test can compare the whole conversation
// between attempt and sink in one equality and also notice a call that should not have come.
class recordingSink final : public sessionSink {
 public:
  void AdapterReady(std::string_view adapterName) override { calls.push_back("AdapterReady " + std::string(adapterName)); }
  void Banner() override { calls.push_back("Banner"); }
  void Connected(const sessionInfo&) override { calls.push_back("Connected"); }
  void Connecting(std::string_view serverAddress) override { calls.push_back("Connecting " + std::string(serverAddress)); }
  void Disconnecting() override { calls.push_back("Disconnecting"); }
  void StageLine(wintun::Stage stage) override { calls.push_back("StageLine " + wintun::String(stage)); }
  base::Error Wait(bridge::Bridge&, winFailureChannel&, winSignalChannel&) override {
    ADD_FAILURE() << "no attempt here reaches the session's wait";
    return {};
  }

  std::vector<std::string> calls;
};

// Advances by one second at every reading, so a budget can run out between
// two chosen readings of the attempt.
class steppingClock final : public base::Clock {
 public:
  // The count is raised before use, so the first reading is start plus 1 s, the second start plus
  // 2 s. The member is mutable because Now is const, and atomic so that readings from several
  // threads still each get their own second.
  base::SteadyTime Now() const override { return start_ + std::chrono::seconds(++readings_); }
  base::WallTime WallNow() const override { return std::chrono::system_clock::now(); }
  base::SteadyTime Start() const { return start_; }

 private:
  base::SteadyTime start_ = std::chrono::steady_clock::now();
  mutable std::atomic<int> readings_{0};
};

// A loopback port nobody listens on, for TCP nor UDP.
int ClosedLoopbackPort() {
  // The port field stays 0, which lets the system choose a free port; getsockname reads back which
  // one. Closing the socket without ever listening leaves a port that refuses connections.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  close(fd);
  return ntohs(address.sin_port);
}

// An error without a classified part yields an empty string, so comparing with an expected code
// also fails for an unclassified error instead of dereferencing null.
std::string Code(const base::Error& err) {
  const classifiedError* classified = FindClassified(err);
  return classified != nullptr ? classified->Code : "";
}

const std::string kPSK = "chain-attempt-test-psk-32-bytes!";

class ChainAttemptTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tamrel-attempt-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    stateDir_ = pattern;
    // State directory and update URL belong to the whole process, so the old values are kept here
    // and put back in TearDown for the other tests of the binary.
    previousStateDir_ = winStateDir();
    previousUpdateURL_ = updateCheckURL();
    setWinStateDir(stateDir_);
    setUpdateCheckURL("");
    // Acceptance is on file from the start, since an attempt without it ends before anything else
    // these tests look at.
    ASSERT_TRUE(SavePrivacyAcceptance(stateDir_, {.PrivacyPolicyAccepted = true}).ok());
    // Resetting clears the call counts, so ExpectNothingOpened speaks of the current test alone.
    Wintun().Reset();
    Wintun().UseBackend(standin::Backend::kMemory);

    direct_.Server = "127.0.0.1:" + std::to_string(ClosedLoopbackPort());
    direct_.PSK = kPSK;
    direct_.Adapter = "Tamrel-TUN";
    // The list is set but empty: with no routes to change, the dial tests get by without a
    // simulated host. The identity probe test puts a route in to bring the probe into play.
    direct_.Routes = std::vector<std::string>{};
  }
  void TearDown() override {
    Wintun().Reset();
    Wintun().UseBackend(standin::Backend::kTun);
    setWinStateDir(previousStateDir_);
    setUpdateCheckURL(previousUpdateURL_);
    std::filesystem::remove_all(stateDir_);
  }

  static standin::Control& Wintun() { return WintunBindingEnvironment::Control(); }

  base::Error Run(const Config& config, const attemptBudget& budget) {
    return runChainAttempt(config, sink_, signals_, budget, diagnostic_);
  }
  base::Error Run(const Config& config) { return Run(config, newAttemptBudget(connectAttemptBudget)); }

  void ExpectNothingOpened() {
    // The counts run from the last Reset, which makes this a statement about the whole test up to
    // here, not only about the last attempt.
    const standin::Calls calls = Wintun().GetCalls();
    EXPECT_EQ(calls.openAdapter, 0);
    EXPECT_EQ(calls.createAdapter, 0);
    EXPECT_EQ(calls.startSession, 0);
  }

  std::string stateDir_;
  std::string previousStateDir_;
  std::string previousUpdateURL_;
  Config direct_;
  recordingSink sink_;
  winSignalChannel signals_;
  winDataPlaneDiagnostic diagnostic_;
};

TEST_F(ChainAttemptTest, WithoutPrivacyAcceptanceEndsBeforeTellingTheSink) {
  // Takes away what SetUp saved, so this attempt meets a state directory without acceptance.
  std::filesystem::remove(std::filesystem::path(stateDir_) / privacyAcceptanceFileName);
  base::Error err = Run(direct_);
  EXPECT_EQ(Code(err), "policy_required");
  EXPECT_TRUE(sink_.calls.empty());
  ExpectNothingOpened();
}

TEST_F(ChainAttemptTest, FirstCheckpointEndsWithoutBannerOrStageLine) {
  struct Case {
    const char* name;
    bool signalWaiting;
    bool budgetExpired;
    base::Error sentinel;  // when set; else the classified code
    std::string code;
  };
  const Case cases[] = {
      {"signal", true, false, errConnectCancelled, ""},
      {"signal wins over expiry", true, true, errConnectCancelled, ""},
      {"expired budget", false, true, {}, "connect_timeout"},
  };
  // The rows share one sink and one signal channel. The recorded calls are therefore cleared at
  // the top, and a row must leave no signal behind for the next.
  for (const Case& c : cases) {
    sink_.calls.clear();
    if (c.signalWaiting) {
      ASSERT_TRUE(signals_.offer(SIGINT));
    }
    // The manual clock stands still, so a budget of 0 s puts the deadline exactly at the current
    // reading, and that already counts as expired. With the full budget the deadline is never
    // reached.
    base::ManualClock clock;
    const attemptBudget budget = newAttemptBudget(c.budgetExpired ? std::chrono::seconds(0) : connectAttemptBudget, clock);
    base::Error err = Run(direct_, budget);
    if (c.sentinel) {
      EXPECT_TRUE(base::Is(err, c.sentinel)) << c.name << ": " << err.Message();
    } else {
      EXPECT_EQ(Code(err), c.code) << c.name << ": " << err.Message();
    }
    EXPECT_TRUE(sink_.calls.empty()) << c.name;
    // An empty channel shows that the attempt consumed the signal it ended on. In the expiry row
    // none was offered, so the check holds there as well.
    EXPECT_FALSE(signals_.take()) << c.name << ": the signal stays taken out";
  }
  ExpectNothingOpened();
}

TEST_F(ChainAttemptTest, LeaseRoadWithoutControlPlaneIsAConfigError) {
  Config config;
  // A base URL of nothing but blanks counts as missing. With no server either, the session token
  // alone gives the attempt nowhere to go.
  config.APIBase = "  ";
  config.SessionToken = "tok";
  config.Adapter = "Tamrel-TUN";
  base::Error err = Run(config);
  const classifiedError* classified = FindClassified(err);
  ASSERT_NE(classified, nullptr) << err.Message();
  EXPECT_EQ(classified->Code, "config_error");
  EXPECT_EQ(classified->Kind, guiFailTunPermission);
  EXPECT_EQ(classified->Detail, "缺少连接材料");
  EXPECT_EQ(classified->En, "Missing connection settings (node address or control-plane URL).");
  EXPECT_EQ(classified->Zh, "連線材料缺失（節點地址或控制面 URL）。");
  // The banner shows that the attempt got past its first checkpoint; a failure from then on is
  // told to the sink as a stage line, unlike the endings before the banner.
  EXPECT_EQ(sink_.calls, (std::vector<std::string>{"Banner", "StageLine failed"}));
  ExpectNothingOpened();
}

TEST_F(ChainAttemptTest, WithoutAdministratorRightsEndsBeforeTheAdapter) {
  // Declared ahead of the run and kept in scope over it, so the result does not depend on the
  // rights of the user running the tests.
  scopedElevationOverride notElevated(false);
  base::Error err = Run(direct_);
  const classifiedError* classified = FindClassified(err);
  ASSERT_NE(classified, nullptr) << err.Message();
  EXPECT_EQ(classified->Code, "admin_required");
  EXPECT_EQ(classified->Kind, guiFailTunPermission);
  EXPECT_EQ(classified->Detail, "connect 需要管理员权限（netsh/route/Wintun）");
  EXPECT_EQ(classified->En,
            "Administrator rights required: connect and disconnect need administrator rights. Run as administrator.");
  EXPECT_EQ(classified->Zh, "需要管理員權限：連線與斷線需要管理員權限。請以管理員身分執行。");
  EXPECT_EQ(sink_.calls, (std::vector<std::string>{"Banner", "StageLine failed"}));
  ExpectNothingOpened();
}

TEST_F(ChainAttemptTest, AFailedIdentityProbeWithRoutesIsRetriedWithNothingOpened) {
  scopedElevationOverride elevated(true);
  wh::testsupport::SimulatedHost host;
  wh::HostState state = wh::testsupport::TypicalHost();
  state.Routes.clear();  // no default route: the probe throws
  host.Seed(state);
  Config config = direct_;
  // A route to install is what makes the attempt ask for the network's identity; the fixture's
  // empty list would lead on to the adapter.
  config.Routes = std::vector<std::string>{"0.0.0.0/0"};

  base::Error err = Run(config);
  EXPECT_TRUE(base::Is(err, errNetworkProbe)) << err.Message();
  // The wrapper marks an ending after which the host is as it was before, which is what makes
  // another attempt permissible. The probe sentinel stays findable inside it.
  EXPECT_NE(base::As<winRestoredRetry>(err), nullptr);
  EXPECT_TRUE(canRetryWinAttempt(err));
  // No "StageLine failed" here: the attempt may be repeated, so the sink is not told of a failure
  // yet.
  EXPECT_EQ(sink_.calls, (std::vector<std::string>{"Banner"}));
  ExpectNothingOpened();
}

TEST_F(ChainAttemptTest, AFailedDialClosesTheSessionAndTheAdapter) {
  scopedElevationOverride elevated(true);
  base::Error err = Run(direct_);
  EXPECT_TRUE(err.Message().starts_with("tamrel/winclient: 握手失败: ")) << err.Message();
  // The prefix alone is not enough; the cause of the failed handshake has to follow it.
  EXPECT_GT(err.Message().size(), std::string("tamrel/winclient: 握手失败: ").size());
  // The adapter is ready before the dial begins, so a failed dial has both a session and an
  // adapter to clean up.
  EXPECT_EQ(sink_.calls, (std::vector<std::string>{"Banner", "AdapterReady Tamrel-TUN", "Connecting " + direct_.Server,
                                                   "StageLine failed"}));
  const standin::Calls calls = Wintun().GetCalls();
  EXPECT_EQ(calls.startSession, 1);
  EXPECT_EQ(calls.lastRingCapacity, wintun::defaultRingCapacity);

  // The stand-in allows one packet session per adapter: a second one starts
  // only when the attempt closed its own.
  auto adapter = wintun::OpenAdapter("Tamrel-TUN");
  ASSERT_TRUE(adapter) << adapter.error().Message();
  auto session = adapter->StartSession(0);
  ASSERT_TRUE(session) << session.error().Message();
  // Session first, then the adapter it runs on.
  EXPECT_TRUE((*session)->Close().ok());
  EXPECT_TRUE(adapter->Close().ok());
}

// A node that accepts TCP but never answers keeps the dial busy while the
// attempt stops waiting for it.
TEST_F(ChainAttemptTest, GivingUpOnTheDialClosesTheDevices) {
  scopedElevationOverride elevated(true);
  // A signal waiting at a checkpoint would be taken there; this one comes
  // once the sink hears of the connect, so the dial wait has to find it.
  class signallingSink final : public sessionSink {
   public:
    signallingSink(winSignalChannel& signals, bool signal) : signals_(signals), signal_(signal) {}
    void AdapterReady(std::string_view) override {}
    void Banner() override {}
    void Connected(const sessionInfo&) override {}
    // Called from inside the attempt, after its checkpoints up to the dial have passed, which
    // places the signal exactly where only the dial wait can see it.
    void Connecting(std::string_view) override {
      if (signal_) {
        EXPECT_TRUE(signals_.offer(SIGTERM));
      }
    }
    void Disconnecting() override {}
    // Stage lines alone are kept, because they are what differs between the two endings: a
    // cancelled attempt reports none, a timed-out one reports "failed".
    void StageLine(wintun::Stage stage) override { stageLines.push_back(wintun::String(stage)); }
    base::Error Wait(bridge::Bridge&, winFailureChannel&, winSignalChannel&) override { return {}; }
    std::vector<std::string> stageLines;

   private:
    winSignalChannel& signals_;
    const bool signal_;
  };
  struct Case {
    const char* name;
    bool signal;
    std::chrono::nanoseconds budget;
    base::Error sentinel;  // when set; else the classified code
    std::string code;
    std::vector<std::string> stageLines;
  };
  const Case cases[] = {
      {"signal", true, connectAttemptBudget, errConnectCancelled, "", {}},
      // The checkpoints read the test's clock, which stands still; only the
      // dial wait's timer runs out.
      {"budget runs out", false, std::chrono::milliseconds(1), {}, "connect_timeout", {"failed"}},
  };
  for (const Case& c : cases) {
    // Each row counts its own session, so the counters must not carry over from the row before.
    Wintun().Reset();
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The kernel completes the TCP handshake for a listening socket even though accept is never
    // called, so the client connects and then waits for bytes that do not come.
    ASSERT_EQ(listen(listener, 8), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    Config config = direct_;
    config.Server = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    signallingSink sink(signals_, c.signal);
    // Standing still, this clock lets even the 1 ms budget pass each checkpoint, so the attempt
    // gets as far as the dial.
    base::ManualClock clock;

    base::Error err = runChainAttempt(config, sink, signals_, newAttemptBudget(c.budget, clock), diagnostic_);
    if (c.sentinel) {
      EXPECT_TRUE(base::Is(err, c.sentinel)) << c.name << ": " << err.Message();
    } else {
      EXPECT_EQ(Code(err), c.code) << c.name << ": " << err.Message();
    }
    EXPECT_EQ(sink.stageLines, c.stageLines) << c.name;
    EXPECT_EQ(Wintun().GetCalls().startSession, 1) << c.name;
    // A second session can start only if the abandoned dial's session was closed, as in the test
    // above.
    auto adapter = wintun::OpenAdapter("Tamrel-TUN");
    ASSERT_TRUE(adapter) << adapter.error().Message();
    auto session = adapter->StartSession(0);
    ASSERT_TRUE(session) << c.name << ": " << session.error().Message();
    EXPECT_TRUE((*session)->Close().ok());
    EXPECT_TRUE(adapter->Close().ok());
    // Open until here, since closing the listener earlier would end the connection and turn the
    // silent node into a failed dial.
    close(listener);
  }
}

class LeaseRoadAttemptTest : public ChainAttemptTest {
 protected:
  void SetUp() override {
    ChainAttemptTest::SetUp();
    auto started = testpeers::FakeControlPlane::Start();
    ASSERT_TRUE(started) << started.error().Message();
    fake_ = std::move(*started);
    // The fake has to know its answers before an attempt asks, so the flow is scripted ahead of
    // the configuration that points to it.
    testpeers::ScriptLeaseFlow(*fake_, lease_);
    lease_config_.APIBase = fake_->BaseURL();
    lease_config_.SessionToken = "tok";
    lease_config_.Adapter = "Tamrel-TUN";
    lease_config_.Routes = std::vector<std::string>{};
  }

  std::vector<testpeers::RecordedRequest> RequestsFor(const std::string& path) const {
    // Copies the matching requests in the order they were recorded. A path that was never asked
    // gives an empty list, which is how a test sees that a call was left out or made twice.
    std::vector<testpeers::RecordedRequest> matching;
    for (auto& request : fake_->Requests()) {
      if (request.path == path) matching.push_back(request);
    }
    return matching;
  }

  testpeers::FakeLease lease_;
  std::unique_ptr<testpeers::FakeControlPlane> fake_;
  Config lease_config_;
};

TEST_F(LeaseRoadAttemptTest, NoBudgetLeftForTheLeaseRequestSendsNothing) {
  // Readings: the first checkpoint (1 s), the lease road's checkpoint (2 s),
  // the lease request's time-out (3 s), with the deadline between the last two.
  steppingClock clock;
  // Any further clock reading ahead of the lease request would shift this sequence: the lease
  // road's checkpoint would then fall at 3 s, past the 2.5 s deadline, and the test would no
  // longer reach the request.
  const attemptBudget budget{.deadline = clock.Start() + std::chrono::milliseconds(2500), .clock = &clock};
  base::Error err = Run(lease_config_, budget);
  EXPECT_EQ(Code(err), "connect_timeout") << err.Message();
  EXPECT_EQ(sink_.calls, (std::vector<std::string>{"Banner", "StageLine failed"}));
  // Tells a request that was never sent from one that was sent and timed out; both could end in
  // the same code.
  EXPECT_TRUE(fake_->Requests().empty());
}

TEST_F(LeaseRoadAttemptTest, ALeaseNeverConnectedIsSettledWithZeroSeconds) {
  wh::testsupport::SimulatedHost host;
  // The seeded host supplies the network that the lease request describes, seen below as type
  // "ethernet" with low confidence.
  host.Seed(wh::testsupport::TypicalHost());
  // Missing rights stop the attempt after the lease was granted but before any connection, the gap
  // this test is about.
  scopedElevationOverride notElevated(false);

  base::Error err = Run(lease_config_);
  EXPECT_EQ(Code(err), "admin_required") << err.Message();
  EXPECT_EQ(sink_.calls, (std::vector<std::string>{"Banner", "StageLine failed"}));

  auto material = RequestsFor(testpeers::fakeConnectMaterialPath);
  // Asserted, not expected: the next statement indexes the first request.
  ASSERT_EQ(material.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(material[0].body)["connection_network"],
            (nlohmann::json{{"confidence", "low"}, {"type", "ethernet"}}));
  auto usage = RequestsFor(testpeers::fakeConnectionUsagePath);
  ASSERT_EQ(usage.size(), 1u);
  const nlohmann::json report = nlohmann::json::parse(usage[0].body);
  // The lease was taken, so it must be reported back even though no second of connection came of
  // it. The reference ties the report to the lease the fake handed out.
  EXPECT_EQ(report["connected_seconds"], 0);
  EXPECT_EQ(report["connection_lease_ref"], lease_.leaseRef);
}

TEST_F(LeaseRoadAttemptTest, ALeaseWithABadNodeAddressIsRefusedAndStillSettled) {
  lease_.serverAddr = "127.0.0.1";  // no port
  // The script from SetUp was made with the old address, so the flow is scripted again with the
  // changed lease.
  testpeers::ScriptLeaseFlow(*fake_, lease_);
  base::Error err = Run(lease_config_);
  EXPECT_EQ(Code(err), "address_format_error") << err.Message();
  EXPECT_EQ(sink_.calls, (std::vector<std::string>{"Banner", "StageLine failed"}));
  // Refusing the address opens no adapter, yet exactly one usage report goes out: settling depends
  // on having received the lease, not on having used it.
  EXPECT_EQ(RequestsFor(testpeers::fakeConnectionUsagePath).size(), 1u);
  ExpectNothingOpened();
}

}  // namespace
}  // namespace tamrel::winclient
