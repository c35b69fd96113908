/*
 * Drives the connect chain with a scripted attempt in place of a real one, so that everything
 * around the attempts can be observed: recovery of a record left by an earlier run, retries and
 * their budgets, signals, and the lifecycle lock. The fixture maps drive C to a temporary
 * directory and seeds a simulated host, and both must be in place before a record is saved or the
 * chain is started. A second entry point, the flow that prepares the configuration and asks for
 * privacy consent, is tested with a callback standing for the chain.
 */
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/context.h"
#include "base/testsupport/captured_file.h"
#include "base/testsupport/scoped_environment.h"
#include "cmd/tamrel-winclient/account/privacy_acceptance.h"
#include "cmd/tamrel-winclient/clientcore/classified_error.h"
#include "cmd/tamrel-winclient/connect/connect_chain_steps.h"
#include "cmd/tamrel-winclient/connect/console_sink.h"
#include "cmd/tamrel-winclient/connect/json_sink.h"
#include "cmd/tamrel-winclient/connect/process_values.h"
#include "cmd/tamrel-winclient/session/attempt_retry.h"
#include "cmd/tamrel-winclient/session/connect_errors.h"
#include "cmd/tamrel-winclient/session/run_state_store.h"
#include "cmd/tamrel-winclient/winnet/state_dir_lock.h"
#include "platform/drive_paths.h"
#include "platform/winhost/testsupport/simulated_host.h"

namespace tamrel::winclient {
namespace {

using namespace std::chrono_literals;
namespace winhost = platform::winhost;
using base::testsupport::CapturedFile;
using winhost::testsupport::SimulatedHost;
using winhost::testsupport::TypicalHost;

// A Windows path on purpose: HostPathOf turns it into a path below the fixture's drive root, where
// the tests look for the files.
constexpr const char* kStateDir = "C:\\Users\\ana\\AppData\\Local\\Tamrel\\winclient";
const Config kExplicitServer{.Server = "203.0.113.5:443", .PSK = "test-psk"};

// A sink that only remembers that it was called, with the optional cancel
// context of the service's and the GUI's sinks.
class recordingSink : public sessionSink {
 public:
  void AdapterReady(std::string_view) override { calls.push_back("AdapterReady"); }
  void Banner() override { calls.push_back("Banner"); }
  void Connected(const sessionInfo&) override { calls.push_back("Connected"); }
  void Connecting(std::string_view) override { calls.push_back("Connecting"); }
  void Disconnecting() override { calls.push_back("Disconnecting"); }
  void StageLine(wintun::Stage) override { calls.push_back("StageLine"); }
  base::Error Wait(bridge::Bridge&, winFailureChannel&, winSignalChannel&) override { return {}; }
  // Hands out a pointer into the sink itself, so the sink has to outlive the run. Null says that
  // this sink cannot be cancelled.
  const base::Context* Cancelled() override { return cancel ? &*cancel : nullptr; }

  std::vector<std::string> calls;
  std::optional<base::Context> cancel;
};

// The attempt as the chain sees it: each call gives the next scripted
// result (the last one repeats) and is remembered.
struct scriptedAttempt {
  std::vector<base::Error> results{};
  // Has to be the clock the chain is given, otherwise the recorded starts and the budget deadlines
  // could not be compared.
  const base::Clock* clock = &base::RealClock();
  // Runs inside the attempt, after its start and deadline are noted and before its result is
  // returned, so a test can look at or change the world at that moment.
  std::function<void(winSignalChannel&)> during{};
  std::vector<base::SteadyTime> deadlines{};
  std::vector<base::SteadyTime> startedAt{};

  chainAttemptFunction function() {
    // The lambda holds a pointer to this object, which must therefore stay where it is while the
    // chain runs.
    return [this](const Config&, sessionSink&, winSignalChannel& signals, const attemptBudget& budget,
                  winDataPlaneDiagnostic&) {
      startedAt.push_back(clock->Now());
      deadlines.push_back(budget.deadline);
      if (during) during(signals);
      // The deadline of this call is already in the list, hence the minus one. With two results,
      // the third call has n = 2 and min(2, 1) gives the second result again; an empty script
      // means success.
      const std::size_t n = deadlines.size() - 1;
      return results.empty() ? base::Error() : results[std::min(n, results.size() - 1)];
    };
  }
  int calls() const { return static_cast<int>(deadlines.size()); }
};

// A drive root with the user's state directory on drive C, the simulated
// host, and the process's state directory pointed there.
class ConnectChain : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tamrel-chain-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    std::filesystem::create_directories(root_ / "c");
    // Set before the state directory is used, since paths on drive C are resolved through this
    // variable.
    drive_.emplace(platform::kDriveRootVariable, root_.string());
    previousStateDir_ = winStateDir();
    setWinStateDir(kStateDir);
    host_.Seed(TypicalHost());
  }
  void TearDown() override {
    setWinStateDir(previousStateDir_);
    // The variable goes back before the directory it names is deleted, so it never points to a
    // missing root.
    drive_.reset();
    std::filesystem::remove_all(root_);
  }

  bool holdsRecord() const { return std::filesystem::exists(platform::HostPathOf(winRunStatePath(kStateDir))); }

  // Saving returns an error object, so false means that the acceptance was written.
  void acceptPrivacy() { ASSERT_FALSE(SavePrivacyAcceptance(kStateDir, {.PrivacyPolicyAccepted = true})); }

  SimulatedHost host_;
  std::filesystem::path root_;
  std::optional<base::testsupport::ScopedEnvironment> drive_;
  std::string previousStateDir_;
};

constexpr std::int64_t kEthernet = 12;
constexpr std::int64_t kTunnel = 31;
constexpr std::int64_t kMetric = 10042;

const std::vector<ownedWinRoute> kOwnedRoutes = {
    {"203.0.113.5/32", "192.168.1.1", kEthernet, kMetric},
    {"0.0.0.0/1", "0.0.0.0", kTunnel, kMetric},
    {"128.0.0.0/1", "0.0.0.0", kTunnel, kMetric},
};

// A run that changed the routes and died before its teardown.
WinRunState leftBehindRecord(std::int32_t pid) {
  // Neither executable nor creation time is filled in, so the process ID alone speaks for the
  // owner. Tests that need a reused ID add those two fields.
  WinRunState st;
  st.PID = pid;
  st.OwnerToken = "00112233445566778899aabbccddeeff";
  st.Server = "203.0.113.5:443";
  st.Adapter = "Tamrel-TUN";
  st.AddressCIDR = "10.66.0.2/24";
  st.State = "running";
  // Index and GUID identify the adapter the routes were made for. Recovery relies on them as proof
  // of ownership, which the test with the cleared fields shows.
  st.AdapterIndex = kTunnel;
  st.AdapterGUID = "{8A3C5B1E-2F4D-4E6A-9B7C-1D2E3F405162}";
  st.DNSPreimageVerified = true;
  st.PinNetwork = {"192.168.1.1", "{4D36E972-E325-11CE-BFC1-08002BE10318}", kEthernet, "home-fingerprint"};
  st.Routes = {"0.0.0.0/1", "128.0.0.0/1"};
  st.PinServer = "203.0.113.5:443";
  st.PinGateway = "192.168.1.1";
  // The same list that withOwnedRoutes puts on the host, so record and routing table agree as they
  // would after a crash.
  st.OwnedRoutes = kOwnedRoutes;
  return st;
}

winhost::HostState withOwnedRoutes() {
  winhost::HostState state = TypicalHost();
  // Added to the typical routes, not put in their place, so a correct recovery leaves exactly
  // TypicalHost().Routes.
  for (const ownedWinRoute& r : kOwnedRoutes) state.Routes.push_back({r.Prefix, r.Gateway, r.Index, r.Metric, "NetMgmt"});
  return state;
}

// No process has an ID this high: pid_max is at most 2^22.
constexpr std::int32_t kNoSuchProcess = 99999999;

TEST_F(ConnectChain, ALiveOwnersRecordEndsTheRunAndIsLeftAsItIs) {
  // This very process, recorded without the identity that could tell it
  // from another: it may be the owner, so it is.
  const WinRunState record = leftBehindRecord(getpid());
  host_.Seed(withOwnedRoutes());
  ASSERT_FALSE(SaveWinRunState(kStateDir, record));
  recordingSink sink;
  scriptedAttempt attempt;

  base::Error err = runChainWith(kExplicitServer, sink, attempt.function());

  EXPECT_EQ(err.Message(), "live owner prevents startup recovery");
  EXPECT_EQ(attempt.calls(), 0);
  EXPECT_TRUE(sink.calls.empty());
  auto kept = LoadWinRunState(kStateDir);
  // Two checks in one: loading succeeded, and there was a record to load.
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ(**kept, record);
  // With a live owner the tunnel may be in use, so neither the record nor a single route may have
  // changed.
  EXPECT_EQ(host_.Read().Routes, withOwnedRoutes().Routes);
}

TEST_F(ConnectChain, ADeadOwnersRecordIsRestoredBeforeTheFirstAttempt) {
  WinRunState reusedPID = leftBehindRecord(getpid());
  // The ID belongs to this running process, but name and creation time do not fit it, so the
  // recorded owner is taken as gone.
  reusedPID.Exe = "some-other-program.exe";
  reusedPID.ProcessCreated = 1;
  const std::pair<const char*, WinRunState> cases[] = {
      {"no such process", leftBehindRecord(kNoSuchProcess)},
      {"its ID taken by another program", reusedPID},
  };
  for (const auto& [name, record] : cases) {
    SCOPED_TRACE(name);
    // Seeded anew for each row, because the recovery in the row before removed these routes.
    host_.Seed(withOwnedRoutes());
    ASSERT_FALSE(SaveWinRunState(kStateDir, record));
    recordingSink sink;
    scriptedAttempt attempt;
    std::optional<std::vector<winhost::Route>> routesAtAttempt;
    // Looks at the host from within the attempt. Checking only after the run could not tell
    // recovery before the attempt from recovery after it.
    attempt.during = [&](winSignalChannel&) {
      routesAtAttempt = host_.Read().Routes;
      EXPECT_FALSE(holdsRecord());
    };

    base::Error err = runChainWith(kExplicitServer, sink, attempt.function());

    EXPECT_FALSE(err) << err.Message();
    EXPECT_EQ(attempt.calls(), 1);
    ASSERT_TRUE(routesAtAttempt);
    EXPECT_EQ(*routesAtAttempt, TypicalHost().Routes);
  }
}

TEST_F(ConnectChain, AFailedStartupRecoveryEndsTheRunBeforeAnyAttempt) {
  // Routes without the adapter they were made for: nothing proves they are
  // this client's, so recovery refuses to touch them.
  WinRunState legacy = leftBehindRecord(kNoSuchProcess);
  // Without GUID and index the record cannot be tied to an adapter, although it still lists the
  // same routes.
  legacy.AdapterGUID.clear();
  legacy.AdapterIndex = 0;
  host_.Seed(withOwnedRoutes());
  ASSERT_FALSE(SaveWinRunState(kStateDir, legacy));
  recordingSink sink;
  scriptedAttempt attempt;

  base::Error err = runChainWith(kExplicitServer, sink, attempt.function());

  EXPECT_EQ(err.Message(),
            "startup recovery failed (class=recovery): legacy recovery ownership unknown; state retained without "
            "broad route deletion");
  EXPECT_EQ(attempt.calls(), 0);
  EXPECT_TRUE(sink.calls.empty());
  // The record stays for a later recovery; deleting it would lose the only note of which routes
  // were added.
  EXPECT_TRUE(holdsRecord());
  EXPECT_EQ(host_.Read().Routes, withOwnedRoutes().Routes);
}

// Made at the call: the sentinels they wrap are another file's globals.
base::Error retryNetwork() { return restoredRetry(errNetworkChanged); }

// One row of the outcome table: the script of results, how many attempts it should lead to, and a
// check of the error the chain finally returns.
struct attemptOutcomeCase {
  const char* name;
  std::vector<base::Error> results;
  int attempts;
  std::function<void(const base::Error&)> check;
};

void endsWithoutError(const base::Error& err) { EXPECT_FALSE(err) << err.Message(); }

// The expected error is captured by value, because the returned check is stored in the table and
// used after this call is over.
std::function<void(const base::Error&)> endsWith(base::Error expected) {
  return [expected](const base::Error& err) { EXPECT_EQ(err, expected) << err.Message(); };
}

void retriesExhausted(const base::Error& err) {
  const classifiedError* classified = FindClassified(err);
  ASSERT_NE(classified, nullptr) << err.Message();
  EXPECT_EQ(classified->Kind, guiFailUnreachable);
  EXPECT_EQ(classified->Code, "network_changed_retry_exhausted");
  EXPECT_EQ(classified->Detail,
            "物理网络多次变更或身份探针持续失败，重建尝试已用尽（network changed or identity probe failed, retries "
            "exhausted）");
  EXPECT_EQ(classified->En,
            "The network kept changing or could not be verified during connection. Try again when the network is "
            "stable.");
  EXPECT_EQ(classified->Zh, "連線期間網路持續變更或無法確認網路身份。請待網路穩定後重試。");
  // The final error must not carry the sentinel, or a caller looking for it would see a network
  // change where the retries are already used up.
  EXPECT_FALSE(base::Is(err, errNetworkChanged));
}

// Unlike the network case, this ending keeps its sentinel and has no classified part, so callers
// recognise it by the sentinel.
void pinRetriesExhausted(const base::Error& err) {
  EXPECT_EQ(err.Message(), "outer endpoint route recovery retry budget exhausted: outer endpoint needs a different route pin");
  EXPECT_TRUE(base::Is(err, errWinEndpointPinChanged));
  EXPECT_EQ(FindClassified(err), nullptr);
}

TEST_F(ConnectChain, TheAttemptsErrorDecidesBetweenEndingAndTryingAgain) {
  const base::Error kHandshakeRefused = base::NewError("handshake refused");
  const base::Error kRetryNetwork = retryNetwork();
  const base::Error kRetryProbe = restoredRetry(errNetworkProbe);
  const base::Error kRetryPin = restoredRetry(errWinEndpointPinChanged);
  // Carries both an incomplete restoration and a retry cause. The first must win, since a new
  // attempt would start on a host that was not put back.
  const base::Error kUnrestored = base::Join({errWinRecoveryIncomplete, kRetryNetwork}, "; ");
  // Three attempts are the limit, and the last one's error picks the ending: network, network, pin
  // ends as exhausted pin retries. A bare errNetworkChanged is not retried, because only the
  // restoredRetry wrapper says the host was put back.
  const attemptOutcomeCase cases[] = {
      {"a session that ended normally", {base::Error()}, 1, endsWithoutError},
      {"a plain failure", {kHandshakeRefused}, 1, endsWith(kHandshakeRefused)},
      {"a changed network not confirmed restored", {errNetworkChanged}, 1, endsWith(errNetworkChanged)},
      {"cancelled", {base::Wrap(errConnectCancelled, "dial")}, 1, endsWithoutError},
      {"restoration incomplete beside a retry cause", {kUnrestored}, 1, endsWith(kUnrestored)},
      {"restoration incomplete after a retry", {kRetryNetwork, kUnrestored}, 2, endsWith(kUnrestored)},
      {"a changed network, then a plain failure", {kRetryNetwork, kHandshakeRefused}, 2, endsWith(kHandshakeRefused)},
      {"a changed network, then connected", {kRetryProbe, base::Error()}, 2, endsWithoutError},
      {"the network changing every time", {kRetryNetwork}, 3, retriesExhausted},
      {"the probe failing every time", {kRetryProbe}, 3, retriesExhausted},
      {"the endpoint moving every time", {kRetryPin}, 3, pinRetriesExhausted},
      {"the endpoint moving on the third", {kRetryNetwork, kRetryNetwork, kRetryPin}, 3, pinRetriesExhausted},
  };
  for (const attemptOutcomeCase& c : cases) {
    SCOPED_TRACE(c.name);
    recordingSink sink;
    scriptedAttempt attempt{.results = c.results};

    // The short pause keeps the table quick; the real pause has its own test.
    base::Error err = runChainWith(kExplicitServer, sink, attempt.function(), {.retryPause = 1ms});

    EXPECT_EQ(attempt.calls(), c.attempts);
    c.check(err);
  }
}

TEST_F(ConnectChain, RetriesWaitTheirPauseAndEachAttemptGetsAFreshBudget) {
  base::ManualClock clock;
  recordingSink sink;
  scriptedAttempt attempt{.results = {retryNetwork()}, .clock = &clock};
  // Every attempt uses up 400 s of the manual clock, so the three start at 0, 400 and 800 s.
  attempt.during = [&](winSignalChannel&) { clock.Advance(400s); };
  const auto started = std::chrono::steady_clock::now();

  base::Error err = runChainWith(kExplicitServer, sink, attempt.function(), {.clock = &clock});

  // The pauses pass in real time, not on the manual clock: three attempts have two pauses between
  // them.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2 * attemptRetryPause);
  retriesExhausted(err);
  ASSERT_EQ(attempt.calls(), 3);
  // A budget shared by all attempts would give the same deadline three times; here each one lies
  // connectAttemptBudget after its own attempt's start.
  for (int n = 0; n < 3; ++n) EXPECT_EQ(attempt.deadlines[n], attempt.startedAt[n] + connectAttemptBudget) << n;
}

TEST_F(ConnectChain, ASignalDuringThePauseEndsTheRunWithoutError) {
  recordingSink sink;
  scriptedAttempt attempt{.results = {retryNetwork()}};
  // Raised while the attempt runs. The scripted attempt does not take it out, so it is waiting in
  // the channel when the pause begins.
  attempt.during = [](winSignalChannel&) { ASSERT_EQ(raise(SIGINT), 0); };

  // A pause that only the signal can end.
  base::Error err = runChainWith(kExplicitServer, sink, attempt.function(), {.retryPause = 1h});

  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(attempt.calls(), 1);
}

TEST_F(ConnectChain, ACancelledSinkPutsAnInterruptIntoTheSignalChannel) {
  recordingSink sink;
  auto [context, cancel] = base::Context::WithCancel(base::Context::Background());
  sink.cancel = context;
  // The attempt reports the cancellation the way a real checkpoint would, and the chain turns that
  // into an ending without error.
  scriptedAttempt attempt{.results = {base::Wrap(errConnectCancelled, "checkpoint")}};
  std::optional<int> delivered;
  attempt.during = [&](winSignalChannel& signals) {
    cancel();
    // The interrupt may arrive a little after cancel(), so the attempt waits for the channel to
    // become readable. The 10 s only bound a failing run; on a time-out, delivered stays empty and
    // the last check fails.
    if (waitAnyReadable({signals.fd()}, std::chrono::steady_clock::now() + 10s) == 0) delivered = signals.take();
  };

  base::Error err = runChainWith(kExplicitServer, sink, attempt.function());

  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(delivered, SIGINT);
}

TEST_F(ConnectChain, HoldsTheLifecycleLockForTheWholeRun) {
  // With every wait set to zero, a held lock is reported at once instead of being waited for.
  const stateDirLockTimings once{.retryWindow = {}, .retryInterval = {}, .afterRefusal = {}};
  recordingSink sink;
  scriptedAttempt attempt{.results = {retryNetwork(), base::Error()}};
  std::vector<bool> lockFree;
  attempt.during = [&](winSignalChannel&) {
    // Tried from inside the chain's own process, so the lock has to exclude a second holder there
    // as well.
    auto unlock = lockWinStateDir(kStateDir, once);
    lockFree.push_back(unlock.has_value());
    // Should the lock be free after all, it is released again, so that the wrong result is
    // recorded without disturbing the rest of the run.
    if (unlock) (*unlock)();
  };

  ASSERT_FALSE(runChainWith(kExplicitServer, sink, attempt.function(), {.retryPause = 1ms}));

  // One entry for each attempt: the lock is held during the first and still, or again, during the
  // one after the pause.
  EXPECT_EQ(lockFree, (std::vector<bool>{false, false}));
  // Taking the lock after the run shows that the chain gave it back; without this, a lock that
  // nobody can ever take would pass the test too.
  auto unlock = lockWinStateDir(kStateDir, once);
  ASSERT_TRUE(unlock) << unlock.error().Message();
  (*unlock)();
}

// The connect flow before the chain: preparation, then the console's
// privacy question.
struct flowCase {
  const char* name;
  Config config;
  bool accepted;
  const char* answer;
  enum { console, json, other } sink;
  bool chainRuns;
  const char* errorCode;  // the classified failure, or null
  bool asks;
};

TEST_F(ConnectChain, TheFlowPreparesAndAsksOnlyTheConsoleForPrivacy) {
  const Config pskWithoutServer{.PSK = "test-psk"};
  // Only the console without an acceptance is asked. The JSON sink and the plain one go on to the
  // chain unasked, and the configuration that fails validation ends before the question comes up.
  const flowCase cases[] = {
      {"console, accepted before", kExplicitServer, true, "", flowCase::console, true, nullptr, false},
      {"console, answering yes", kExplicitServer, false, "yes\n", flowCase::console, true, nullptr, true},
      {"console, answering no", kExplicitServer, false, "no\n", flowCase::console, false, "policy_required", true},
      {"JSON, never asked", kExplicitServer, false, "", flowCase::json, true, nullptr, false},
      {"a sink without a console", kExplicitServer, false, "", flowCase::other, true, nullptr, false},
      {"a configuration that does not validate", pskWithoutServer, true, "", flowCase::console, false, "config_error",
       false},
  };
  for (const flowCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one state directory, so an acceptance left there would silence the question
    // in the next row.
    std::filesystem::remove(platform::HostPathOf(platform::JoinHostPath(kStateDir, privacyAcceptanceFileName)));
    if (c.accepted) acceptPrivacy();
    // Both files are declared before the sinks that read and write them, and so outlive them.
    CapturedFile in(c.answer), out;
    consoleSink console(out.get(), in.get());
    jsonSink json(out.get());
    recordingSink other;
    // The casts give the three branches one common type, which the conditional operator needs to
    // yield a reference.
    sessionSink& sink = c.sink == flowCase::console ? static_cast<sessionSink&>(console)
                        : c.sink == flowCase::json  ? static_cast<sessionSink&>(json)
                                                    : static_cast<sessionSink&>(other);
    std::optional<Config> chained;

    base::Error err = runConnectFlowWith(c.config, sink, [&](const Config& prepared, sessionSink& given) {
      // The flow has to pass on the caller's own sink, not a replacement, hence the comparison of
      // addresses.
      EXPECT_EQ(&given, &sink);
      chained = prepared;
      return base::Error();
    });

    EXPECT_EQ(chained.has_value(), c.chainRuns);
    if (chained) {
      EXPECT_EQ(chained->Server, c.config.Server);
    }
    if (c.errorCode == nullptr) {
      EXPECT_FALSE(err) << err.Message();
    } else {
      const classifiedError* classified = FindClassified(err);
      ASSERT_NE(classified, nullptr) << err.Message();
      EXPECT_EQ(classified->Code, c.errorCode);
    }
    // Any text on the output counts as the question, so this also catches a prompt written where
    // none belongs, such as into the JSON sink's stream.
    EXPECT_EQ(!out.Text().empty(), c.asks) << out.Text();
  }
}

}  // namespace
}  // namespace tamrel::winclient
