// The service's request loop in a real shared state directory: requests
// dropped as the front end drops them, receipts and completion records read
// back as the front end reads them, a stand-in connect flow as the one run.
#include "cmd/tamrel-winclient/backgroundservice/service_loop.h"

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/backgroundservice/tests/service_loop_fixture.h"
#include "cmd/tamrel-winclient/clientcore/api_base.h"
#include "cmd/tamrel-winclient/clientcore/process_checks.h"
#include "cmd/tamrel-winclient/connect/process_values.h"
#include "cmd/tamrel-winclient/session/connect_errors.h"
#include "cmd/tamrel-winclient/session/run_state_store.h"
#include "cmd/tamrel-winclient/winnet/process_identity.h"
#include "cmd/tamrel-winclient/winnet/tests/child_process.h"
#include "platform/winhost/testsupport/simulated_host.h"

namespace tamrel::winclient {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::kOtherUser;
using testing::kOtherUserSid;
using testing::kStateDir;
using testing::requestText;
using testing::ServiceLoopTest;

TEST_F(ServiceLoopTest, StartClearsTheStaleReceiptAndClaimButKeepsTheCompletion) {
  MakeFile(request_ + ".done", R"({"request_id":"old"})", testing::kPublishedSddl);
  MakeFile(request_ + ".claimed", "{}", testing::kPublishedSddl);
  MakeFile(request_ + ".completed", "kept", testing::kPublishedSddl);
  StartLoop();
  Settle();

  EXPECT_FALSE(Exists(".done"));
  EXPECT_FALSE(Exists(".claimed"));
  EXPECT_EQ(ReadText(request_ + ".completed"), "kept");
  EXPECT_TRUE(ClaimedCopiesDeleted());
}

TEST_F(ServiceLoopTest, StartFailsWhenTheStaleReceiptCannotBeDeleted) {
  ASSERT_EQ(mkdir(LinuxPath(request_ + ".done").c_str(), 0755), 0);
  const auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  base::Error err = service_.serveLoopWithRequestWake(ctx, nullptr);
  cancel();
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("cannot clear stale service request metadata"), std::string::npos) << err.Message();
}

TEST_F(ServiceLoopTest, DisconnectWithoutRunOrRecordIsRestoredAtOnce) {
  StartLoop();
  const requestText disconnect = Disconnect();
  Drop(disconnect);

  EXPECT_EQ(AwaitOutcome(disconnect), serviceOutcomeRestored);
  EXPECT_EQ(ReceiptID(), disconnect.id);
  EXPECT_EQ(connect_.count(), 0u);
  EXPECT_TRUE(ClaimedCopiesDeleted());
  EXPECT_FALSE(StopLoop());
}

TEST_F(ServiceLoopTest, ConnectRunsAgainstTheBuiltInProductionBase) {
  StartLoop();
  // The request names the production base in another spelling; the run
  // must still get the built-in text, never the request's.
  requestText connect = Connect("token-a");
  connect.apiBase = "HTTPS://API.TAMREL.APP/";
  ASSERT_TRUE(sameAPIBase(*connect.apiBase, ProductionBase()));
  Drop(connect);

  ASSERT_TRUE(AwaitReceipt(connect));
  ASSERT_TRUE(AwaitCalls(1));
  const testing::fakeConnect::call run = connect_.calls()[0];
  EXPECT_EQ(run.config.APIBase, ProductionBase());
  EXPECT_EQ(run.config.SessionToken, "token-a");
  EXPECT_EQ(run.config.Routes, std::vector<std::string>{"0.0.0.0/0"});
  EXPECT_TRUE(run.config.Server.empty());
  EXPECT_TRUE(run.config.PSK.empty());
  EXPECT_TRUE(run.config.DNS.empty());
  EXPECT_TRUE(run.serviceOwned);
  EXPECT_EQ(winStateDir(), kStateDir);
  EXPECT_FALSE(run.cancelled);
  EXPECT_TRUE(ClaimedCopiesDeleted());

  // Stopping the service ends its run, and the network it left is checked.
  EXPECT_FALSE(StopLoop());
  EXPECT_TRUE(connect_.calls()[0].ended);
}

TEST_F(ServiceLoopTest, ConnectsOutsideTheRulesAreClaimedAndGetNoReceipt) {
  struct refusedCase {
    const char* name;
    std::optional<std::string> apiBase;
    std::optional<std::string> sessionToken;
    std::chrono::seconds age;
  };
  const std::string production = ProductionBase();
  const refusedCase cases[] = {
      {"no session token", production, std::nullopt, 0s},
      {"empty session token", production, "", 0s},
      {"another host", "https://api.example", "member-token", 0s},
      {"plain http", "http://api.tamrel.app", "member-token", 0s},
      {"another path", production + "/v2", "member-token", 0s},
      {"no api base", std::nullopt, "member-token", 0s},
      {"created 121 s ago", production, "member-token", 121s},
      {"created 6 s ahead", production, "member-token", -6s},
  };
  StartLoop();
  for (const refusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    requestText connect = Connect();
    connect.apiBase = c.apiBase;
    connect.sessionToken = c.sessionToken;
    connect.createdAt -= c.age;
    DropAndAwaitClaim(connect);
    Settle();
    EXPECT_FALSE(Exists(".done"));
    EXPECT_TRUE(ClaimedCopiesDeleted());
  }
  EXPECT_EQ(connect_.count(), 0u);

  // The ages at both ends of the window are accepted, judged by the loop's
  // clock.
  for (std::chrono::seconds age : {120s, -5s}) {
    requestText connect = Connect();
    connect.createdAt -= age;
    Drop(connect);
    EXPECT_TRUE(AwaitReceipt(connect)) << "age " << age.count() << " s";
  }
}

TEST_F(ServiceLoopTest, AnotherRequesterCannotTouchTheRun) {
  StartLoop();
  const requestText connect = Connect();
  Drop(connect);
  ASSERT_TRUE(AwaitCalls(1));

  for (const requestText& foreign : {Connect("token-b"), Disconnect()}) {
    SCOPED_TRACE(foreign.action);
    DropAndAwaitClaim(foreign, kOtherUser, kOtherUserSid);
    Settle();
    EXPECT_EQ(ReceiptID(), connect.id);
    EXPECT_TRUE(ClaimedCopiesDeleted());
  }
  EXPECT_FALSE(Exists(".completed"));
  ASSERT_EQ(connect_.count(), 1u);
  EXPECT_FALSE(connect_.calls()[0].cancelled);
}

TEST_F(ServiceLoopTest, ANewConnectFromTheRequesterReplacesItsRunOnceItEnded) {
  connect_.holdAfterCancel();
  // A run that the service cancelled and that restored the network ends
  // with this; nothing of it may reach the run-state record.
  connect_.endAfterCancelWith(errConnectCancelled);
  StartLoop();
  Drop(Connect("token-1"));
  ASSERT_TRUE(AwaitCalls(1));

  const requestText second = Connect("token-2");
  Drop(second);
  ASSERT_TRUE(AwaitReceipt(second));
  ASSERT_TRUE(eventually([&] { return connect_.calls()[0].cancelled; }));
  EXPECT_EQ(connect_.count(), 1u) << "a second run started while the first was still ending";

  connect_.release();
  ASSERT_TRUE(AwaitCalls(2));
  const std::vector<testing::fakeConnect::call> calls = connect_.calls();
  EXPECT_TRUE(calls[0].ended);
  EXPECT_EQ(calls[1].config.SessionToken, "token-2");
  auto record = LoadWinRunState(kStateDir);
  ASSERT_TRUE(record) << record.error().Message();
  EXPECT_FALSE(record->has_value()) << "the cancelled run's ending was reported as a failure";
}

TEST_F(ServiceLoopTest, DisconnectDuringARunCancelsItAndAnswersOnceItEnded) {
  connect_.holdAfterCancel();
  StartLoop();
  Drop(Connect());
  ASSERT_TRUE(AwaitCalls(1));

  const requestText disconnect = Disconnect();
  Drop(disconnect);
  ASSERT_TRUE(AwaitReceipt(disconnect));
  ASSERT_TRUE(eventually([&] { return connect_.calls()[0].cancelled; }));
  // The run is held in its teardown: nothing can be said about the network.
  EXPECT_FALSE(Exists(".completed"));

  connect_.release();
  EXPECT_EQ(AwaitOutcome(disconnect), serviceOutcomeRestored);
  EXPECT_TRUE(connect_.calls()[0].ended);
  EXPECT_FALSE(StopLoop());
}

TEST_F(ServiceLoopTest, StoppingTheServiceDuringADisconnectStillAnswersIt) {
  connect_.holdAfterCancel();
  StartLoop();
  Drop(Connect());
  ASSERT_TRUE(AwaitCalls(1));
  const requestText disconnect = Disconnect();
  Drop(disconnect);
  ASSERT_TRUE(AwaitReceipt(disconnect));

  // The stop comes while the run is still ending; StopLoop lets it end.
  EXPECT_FALSE(StopLoop());
  ASSERT_TRUE(Completion());
  EXPECT_EQ(Completion()->RequestID, disconnect.id);
  EXPECT_EQ(Completion()->Outcome, serviceOutcomeRestored);
}

TEST_F(ServiceLoopTest, AFailedConnectLeavesAMarkerThatTheNextDisconnectClears) {
  connect_.failAtOnce(base::NewError("lease refused"));
  StartLoop();
  Drop(Connect());
  ASSERT_TRUE(AwaitCalls(1));

  std::optional<WinRunState> marker;
  ASSERT_TRUE(eventually([&] {
    auto record = LoadWinRunState(kStateDir);
    if (record && *record) marker = **record;
    return marker.has_value();
  }));
  EXPECT_TRUE(isWinFailureMarker(*marker));
  EXPECT_NE(marker->Reason.find("lease refused"), std::string::npos) << marker->Reason;
  // The loop's look at the ended run keeps the marker for the front end.
  Settle();
  Settle();
  auto kept = LoadWinRunState(kStateDir);
  ASSERT_TRUE(kept) << kept.error().Message();
  EXPECT_TRUE(kept->has_value());

  const requestText disconnect = Disconnect();
  Drop(disconnect);
  EXPECT_EQ(AwaitOutcome(disconnect), serviceOutcomeRestored);
  auto cleared = LoadWinRunState(kStateDir);
  ASSERT_TRUE(cleared) << cleared.error().Message();
  EXPECT_FALSE(cleared->has_value());
}

TEST_F(ServiceLoopTest, AReceiptThatCannotBePublishedDropsTheRequest) {
  testing::capturedLog log;
  StartLoop();
  Settle();
  ASSERT_EQ(mkdir(LinuxPath(request_ + ".done").c_str(), 0755), 0);
  DropAndAwaitClaim(Connect());
  Settle();

  EXPECT_TRUE(log.has("tamrel/service: 无法发布请求领取回执"));
  EXPECT_EQ(connect_.count(), 0u);
}

// Once the network could not be shown restored, the service answers every
// disconnect "recovery_failed" without looking again and takes no connect,
// until it is started anew.
enum class unrestoredCause { liveForeignRecord, runEndedUnrestored };

class ServiceLoopRecoveryTest : public ServiceLoopTest, public ::testing::WithParamInterface<unrestoredCause> {
 protected:
  platform::winhost::testsupport::SimulatedHost host_;  // answers the process list owner checks read
};

TEST_P(ServiceLoopRecoveryTest, FailsEveryLaterDisconnectAndTakesNoConnect) {
  std::unique_ptr<testing::childProcess> otherProgram;
  if (GetParam() == unrestoredCause::liveForeignRecord) {
    otherProgram = std::make_unique<testing::childProcess>(std::vector<std::string>{"sleep", "60"});
    WinRunState record;
    record.PID = otherProgram->pid();
    record.Exe = processImageName(otherProgram->pid());
    record.ProcessCreated = processCreated(otherProgram->pid()).value_or(0);
    record.State = std::string(winStateRunning);
    ASSERT_FALSE(SaveWinRunState(kStateDir, record));
    StartLoop();
  } else {
    connect_.endAfterCancelWith(base::Wrap(errWinRecoveryIncomplete, "teardown: routes"));
    StartLoop();
    Drop(Connect());
    ASSERT_TRUE(AwaitCalls(1));
  }

  const requestText first = Disconnect();
  Drop(first);
  EXPECT_EQ(AwaitOutcome(first), serviceOutcomeRecoveryFailed);
  if (GetParam() == unrestoredCause::runEndedUnrestored) {
    // The unrestored run's failure reaches the record the front end reads.
    auto record = LoadWinRunState(kStateDir);
    ASSERT_TRUE(record && *record);
    EXPECT_NE((*record)->Reason.find("network restoration incomplete"), std::string::npos) << (*record)->Reason;
  }

  // A fresh look would find nothing left now.
  otherProgram.reset();
  ASSERT_FALSE(RemoveWinRunState(kStateDir));
  const requestText second = Disconnect();
  Drop(second);
  EXPECT_EQ(AwaitOutcome(second), serviceOutcomeRecoveryFailed);

  const std::size_t runs = connect_.count();
  DropAndAwaitClaim(Connect());
  Settle();
  EXPECT_EQ(ReceiptID(), second.id);
  EXPECT_EQ(connect_.count(), runs);

  base::Error result = StopLoop();
  EXPECT_TRUE(base::Is(result, errWinRecoveryIncomplete)) << result.Message();
}

INSTANTIATE_TEST_SUITE_P(, ServiceLoopRecoveryTest,
                         ::testing::Values(unrestoredCause::liveForeignRecord, unrestoredCause::runEndedUnrestored),
                         [](const ::testing::TestParamInfo<unrestoredCause>& info) {
                           return info.param == unrestoredCause::liveForeignRecord ? "LiveForeignRecord"
                                                                                   : "RunEndedUnrestored";
                         });

}  // namespace
}  // namespace tamrel::winclient
