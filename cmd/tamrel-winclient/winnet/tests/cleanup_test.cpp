#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "base/testsupport/log_capture.h"
#include "cmd/tamrel-winclient/session/connect_errors.h"
#include "cmd/tamrel-winclient/winnet/recovery_error.h"
#include "cmd/tamrel-winclient/winnet/release.h"
#include "cmd/tamrel-winclient/winnet/runtime.h"
#include "cmd/tamrel-winclient/winnet/tests/scripted_ops.h"

namespace tamrel::winclient {
namespace {

using testing::scriptedHost;

constexpr std::chrono::hours kNeverPasses{1};

// A run that changed DNS and owns routes on both interfaces.
WinRunState changedRun() {
  WinRunState st;
  st.PID = 4242;
  st.OwnerToken = "00112233445566778899aabbccddeeff";
  st.State = "running";
  st.AdapterIndex = 31;
  st.AdapterGUID = "{8A3C5B1E-2F4D-4E6A-9B7C-1D2E3F405162}";
  st.DNSChanged = true;
  st.Routes = {"0.0.0.0/1", "128.0.0.0/1"};
  st.ExemptRoutes = {"198.51.100.0/24"};
  st.PinServer = "203.0.113.5:443";
  st.PinGateway = "192.168.1.1";
  st.PinNetwork = {"192.168.1.1", "Ethernet", 12, "fp"};
  st.OwnedRoutes = {
      {"203.0.113.5/32", "192.168.1.1", 12, 10042},
      {"0.0.0.0/1", "0.0.0.0", 31, 10042},
      {"128.0.0.0/1", "0.0.0.0", 31, 10042},
      {"198.51.100.0/24", "192.168.1.1", 12, 10042},
  };
  return st;
}

winRuntime runtimeOver(scriptedHost& host, WinRunState st = changedRun()) {
  winRuntime runtime;
  runtime.dir = "/state";
  runtime.st = std::move(st);
  runtime.ops = host.ops();
  runtime.timings.retryBudget = kNeverPasses;
  return runtime;
}

// Ticks until the test has seen enough attempts, then reports the deadline.
winTickWait ticks(int granted, int* asked) {
  return [granted, asked](std::chrono::steady_clock::time_point) { return ++*asked <= granted; };
}

struct stageCase {
  std::string stage;
  std::string failingSlot;  // empty: the release fails
  // A run without routes reaches the final save with a failing save slot;
  // the route stage saves too.
  bool ownsRoutes = true;
};

class FailingStage : public ::testing::TestWithParam<stageCase> {};

TEST_P(FailingStage, IsRetriedOnEveryTickAndNamedInTheFinalError) {
  const stageCase& c = GetParam();
  scriptedHost host(c.failingSlot);
  WinRunState st = changedRun();
  if (!c.ownsRoutes) st.OwnedRoutes.clear();
  winRuntime runtime = runtimeOver(host, st);
  int releases = 0;
  winReleaseOperation release = [&] {
    ++releases;
    return c.failingSlot.empty() ? base::NewError("adapter close failed") : base::Error();
  };
  base::testsupport::LogCapture log;
  int asked = 0;

  base::Error err = runtime.cleanupUntilSafe(release, ticks(2, &asked));

  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "tamrel/winclient: 归位预算尽（stage=" + c.stage + "），恢复库存保留待下次接续");
  EXPECT_EQ(winRecoveryStage(err), c.stage);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(log.Count("tamrel/winclient: 归位未完成（stage=" + c.stage + "），保留 owner 与恢复库存并重试"), 3);
  ASSERT_FALSE(host.saved.empty());
  EXPECT_EQ(host.saved.back().State, "error");
  EXPECT_EQ(host.saved.back().Reason,
            "cleanup restoration failed (class=recovery stage=" + c.stage + "); owner retained for retry");
  EXPECT_EQ(runtime.st.State, "error");
  EXPECT_LE(releases, 1) << "the device is released at most once";
  if (c.stage != "state-save" && c.stage != "state-remove") {
    EXPECT_FALSE(runtime.st.NetworkRestored);
    EXPECT_FALSE(runtime.st.OwnerToken.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(EveryStage, FailingStage,
                         ::testing::Values(stageCase{"identity", "validateAdapter"},
                                           stageCase{"dns-restore", "restoreDNS"}, stageCase{"dns-cache", "flushDNS"},
                                           stageCase{"routes", "deleteRoutes"}, stageCase{"device-release", ""},
                                           stageCase{"state-save", "save", false}, stageCase{"state-remove", "remove"}),
                         [](const auto& info) {
                           std::string name = info.param.stage;
                           std::erase(name, '-');
                           return name;
                         });

TEST(Cleanup, RestoresInItsFixedOrderAndClearsWhatItUndid) {
  scriptedHost host;
  winRuntime runtime = runtimeOver(host);

  ASSERT_FALSE(runtime.cleanup([&] {
    host.calls.push_back("release");
    return base::Error();
  }));

  EXPECT_EQ(host.calls, (std::vector<std::string>{"validateAdapter", "restoreDNS", "flushDNS", "deleteRoutes", "save",
                                                  "release", "save", "remove"}));
  // The tunnel adapter's routes first, each group newest first.
  ASSERT_EQ(host.deleted.size(), 1u);
  EXPECT_EQ(host.deleted[0], (std::vector<ownedWinRoute>{
                                 {"128.0.0.0/1", "0.0.0.0", 31, 10042},
                                 {"0.0.0.0/1", "0.0.0.0", 31, 10042},
                                 {"198.51.100.0/24", "192.168.1.1", 12, 10042},
                                 {"203.0.113.5/32", "192.168.1.1", 12, 10042},
                             }));
  const WinRunState& last = host.saved.back();
  EXPECT_EQ(last.State, "stopped");
  EXPECT_EQ(last.Reason, "");
  EXPECT_TRUE(last.NetworkRestored);
  EXPECT_FALSE(last.DNSChanged);
  EXPECT_TRUE(last.Routes.empty());
  EXPECT_TRUE(last.ExemptRoutes.empty());
  EXPECT_TRUE(last.OwnedRoutes.empty());
  EXPECT_EQ(last.PinServer, "");
  EXPECT_EQ(last.PinGateway, "");
  EXPECT_EQ(last.PinNetwork, networkIdentity{});
  EXPECT_EQ(last.OwnerToken, changedRun().OwnerToken);
}

TEST(Cleanup, WithoutDNSChangeLeavesDNSAlone) {
  scriptedHost host;
  WinRunState st = changedRun();
  st.DNSChanged = false;
  winRuntime runtime = runtimeOver(host, st);

  ASSERT_FALSE(runtime.cleanup());

  EXPECT_EQ(host.calls, (std::vector<std::string>{"validateAdapter", "deleteRoutes", "save", "save", "remove"}));
}

TEST(Cleanup, SecondTeardownOfARestoredRuntimeOnlySavesAndRemoves) {
  scriptedHost host;
  winRuntime runtime = runtimeOver(host);
  ASSERT_FALSE(runtime.cleanup());
  host.calls.clear();
  int releases = 0;

  ASSERT_FALSE(runtime.cleanupBounded([&] {
    ++releases;
    return base::Error();
  }));

  EXPECT_EQ(host.calls, (std::vector<std::string>{"save", "remove"}));
  EXPECT_EQ(releases, 0);
}

TEST(Cleanup, RecordAlreadyRestoredOnlySavesAndRemoves) {
  scriptedHost host;
  WinRunState st = changedRun();
  st.NetworkRestored = true;
  winRuntime runtime = runtimeOver(host, st);

  ASSERT_FALSE(runtime.cleanup());

  EXPECT_EQ(host.calls, (std::vector<std::string>{"save", "remove"}));
}

TEST(Cleanup, SucceedsOnALaterTickOnceTheHostAnswers) {
  scriptedHost host("restoreDNS");
  winRuntime runtime = runtimeOver(host);
  int asked = 0;
  winTickWait mendAfterFirstTick = [&](std::chrono::steady_clock::time_point) {
    ++asked;
    host.failing.clear();
    return true;
  };

  ASSERT_FALSE(runtime.cleanupUntilSafe({}, mendAfterFirstTick));

  EXPECT_EQ(asked, 1);
  EXPECT_EQ(host.saved.front().State, "error");
  EXPECT_EQ(host.saved.back().State, "stopped");
}

TEST(Cleanup, SpentBudgetEndsAfterTheFirstFailureWithoutWaiting) {
  scriptedHost host("flushDNS");
  winRuntime runtime = runtimeOver(host);
  runtime.timings.retryBudget = std::chrono::nanoseconds(0);
  int asked = 0;

  base::Error err = runtime.cleanupUntilSafe({}, ticks(100, &asked));

  EXPECT_EQ(winRecoveryStage(err), "dns-cache");
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(base::Is(err, base::As<winRecoveryError>(err)->cause));
}

// A release that returns only when the test lets it. The release task may
// outlive the test's scope, so what it touches is shared with it.
class hungRelease {
 public:
  winReleaseOperation operation() {
    return [starts = starts_, gate = gate_.get_future().share()] {
      starts->fetch_add(1);
      starts->notify_all();
      gate.wait();
      return base::Error();
    };
  }
  void finish() { gate_.set_value(); }
  int starts() const { return starts_->load(); }
  // The release task runs on its own schedule: a wait that timed out may
  // come before the task has even begun.
  void awaitStart() const { starts_->wait(0); }

 private:
  std::promise<void> gate_;
  std::shared_ptr<std::atomic<int>> starts_ = std::make_shared<std::atomic<int>>(0);
};

TEST(Cleanup, HungReleaseTimesOutIsStartedOnceAndIsAwaitedAgainByARetry) {
  scriptedHost host;
  winRuntime runtime = runtimeOver(host);
  runtime.timings.stepBudget = std::chrono::milliseconds(1);
  hungRelease release;
  winReleaseOperation operation = release.operation();
  int asked = 0;

  base::Error err = runtime.cleanupUntilSafe(operation, ticks(2, &asked));

  EXPECT_EQ(winRecoveryStage(err), "device-release");
  const winRecoveryError* recovery = base::As<winRecoveryError>(err);
  ASSERT_NE(recovery, nullptr);
  EXPECT_TRUE(base::Is(err, errWinDeviceReleaseTimeout));
  EXPECT_EQ(recovery->Text(), "network restoration failed (class=recovery-timeout stage=device-release)");
  EXPECT_EQ(host.saved.back().Reason,
            "cleanup restoration failed (class=recovery stage=device-release); owner retained for retry");
  release.awaitStart();
  EXPECT_EQ(release.starts(), 1);

  // Once the late release returns, the next retry takes its result.
  release.finish();
  runtime.timings.stepBudget = std::chrono::minutes(1);
  ASSERT_FALSE(runtime.cleanupBounded(operation));
  EXPECT_EQ(release.starts(), 1);
  EXPECT_TRUE(runtime.released);
  EXPECT_EQ(host.calls.back(), "remove");
}

TEST(Cleanup, RuntimeMayEndWhileItsReleaseStillHangs) {
  hungRelease release;
  {
    scriptedHost host;
    winRuntime runtime = runtimeOver(host);
    runtime.timings.stepBudget = std::chrono::milliseconds(1);
    EXPECT_EQ(winRecoveryStage(runtime.cleanupBounded(release.operation())), "device-release");
  }
  release.awaitStart();
  release.finish();
  EXPECT_EQ(release.starts(), 1);
}

TEST(BoundedRelease, GivesTheReleaseResultOrTheTimeOut) {
  EXPECT_FALSE(boundedRelease([] { return base::Error(); }));
  base::Error closeFailed = base::NewError("adapter close failed");
  EXPECT_EQ(boundedRelease([&] { return closeFailed; }), closeFailed);

  hungRelease release;
  base::Error late = boundedRelease(release.operation(), std::chrono::milliseconds(1));
  EXPECT_EQ(late.Message(), "release exceeded 1ms (class=recovery-timeout)");
  release.finish();
}

}  // namespace
}  // namespace tamrel::winclient
