/*
 * Drives routeGate from inactive to active and back, and checks when an address counts as having
 * its route. Setting an applier activates the gate; from then on only routes passed to
 * MarkRoutesApplied count, while holds are kept apart and run out with idle time. SyncExemptRoutes
 * runs the applier and hands its result to the callers waiting for that run. Holds follow the
 * manual clock, but the sync time-out passes in real time, so the concurrent tests order their
 * threads with latches and promises.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>

#include "splitrule/route_gate.h"

namespace tamrel::splitrule {
namespace {

using base::Addr;
using base::ParseAddr;
using std::chrono::milliseconds;
using std::chrono::seconds;

Addr A(const char* text) { return *ParseAddr(text); }

// Sync time-outs shrink to this in tests; an applier that overruns it is
// held until the sync has given up.
constexpr milliseconds kTimeout{100};

// An applier that succeeds without marking a route, so a test can activate the gate and still
// start from an empty set.
base::Error Ok() { return base::Error(); }

class RouteGateTest : public ::testing::Test {
 protected:
  // Must stay declared before gate_, which is constructed with it: members are built in this order
  // and destroyed in reverse.
  base::ManualClock clock_;
  routeGate gate_{clock_, kTimeout};
};

TEST_F(RouteGateTest, InactiveGateNeedsNoRoutes) {
  EXPECT_FALSE(gate_.RouteGateActive());
  EXPECT_TRUE(gate_.RoutesApplied(A("8.8.8.8")));
  gate_.SetRouteApplier(Ok);
  EXPECT_TRUE(gate_.RouteGateActive());
  EXPECT_FALSE(gate_.RoutesApplied(A("8.8.8.8")));
}

TEST_F(RouteGateTest, MarkedRoutesReplaceTheInstalledSet) {
  gate_.SetRouteApplier(Ok);
  gate_.MarkRoutesApplied({"10.0.0.0/8", "1.2.3.4/32", "not a prefix", "1.2.4.77/24", "::1/128"});
  for (const char* yes : {"10.9.9.9", "1.2.3.4", "::ffff:1.2.3.4", "1.2.4.200", "::1"}) {
    EXPECT_TRUE(gate_.RoutesApplied(A(yes))) << yes;
  }
  for (const char* no : {"1.2.3.5", "11.0.0.1", "::2"}) EXPECT_FALSE(gate_.RoutesApplied(A(no))) << no;
  gate_.MarkRoutesApplied({"1.2.3.4/32"});
  EXPECT_FALSE(gate_.RoutesApplied(A("10.9.9.9")));
  EXPECT_TRUE(gate_.RoutesApplied(A("1.2.3.4")));
}

TEST_F(RouteGateTest, HoldsEndAfterIdleTime) {
  gate_.SetRouteApplier(Ok);
  // A hold lasts 600 s from the latest HoldWindowRoute for its address and is already over at
  // exactly 600 s. The second address is held again at T + 500 s through its mapped form, so it
  // ends at T + 1100 s. Asking holds() in between does not extend it.
  gate_.HoldWindowRoute(A("1.2.3.4"));
  gate_.HoldWindowRoute(A("5.6.7.8"));
  clock_.Advance(seconds(500));
  gate_.HoldWindowRoute(A("::ffff:5.6.7.8"));  // refreshed: lasts until T + 1100 s
  clock_.Advance(seconds(99));                  // T + 599 s
  EXPECT_TRUE(gate_.holds(A("1.2.3.4")));
  clock_.Advance(seconds(1));  // T + 600 s
  EXPECT_FALSE(gate_.holds(A("1.2.3.4")));
  EXPECT_TRUE(gate_.holds(A("5.6.7.8")));
  clock_.Advance(seconds(499));  // T + 1099 s
  EXPECT_TRUE(gate_.holds(A("5.6.7.8")));
  clock_.Advance(seconds(1));
  EXPECT_FALSE(gate_.holds(A("5.6.7.8")));
}

TEST_F(RouteGateTest, RemovingTheApplierForgetsEverything) {
  gate_.SetRouteApplier(Ok);
  gate_.MarkRoutesApplied({"10.0.0.0/8", "1.2.3.4/32"});
  gate_.HoldWindowRoute(A("5.6.7.8"));
  gate_.SetRouteApplier(nullptr);
  EXPECT_FALSE(gate_.holds(A("5.6.7.8")));
  // An inactive gate answers yes for every address, so an applier has to be set again before the
  // checks can show that the marked set was emptied.
  gate_.SetRouteApplier(Ok);
  EXPECT_FALSE(gate_.RoutesApplied(A("10.1.1.1")));
  EXPECT_FALSE(gate_.RoutesApplied(A("1.2.3.4")));
}

TEST_F(RouteGateTest, SyncResults) {
  EXPECT_TRUE(gate_.SyncExemptRoutes().ok()) << "no applier";

  base::Error failure = base::NewError("route add failed");
  gate_.SetRouteApplier([&] { return failure; });
  EXPECT_EQ(gate_.SyncExemptRoutes(), failure);

  // An exception must come back as an error, with what() as its text when it is a std::exception
  // and a fixed text otherwise.
  gate_.SetRouteApplier([]() -> base::Error { throw std::runtime_error("boom"); });
  EXPECT_EQ(gate_.SyncExemptRoutes().Message(), "tamrel/splitrule: exempt route applier panic: boom");
  gate_.SetRouteApplier([]() -> base::Error { throw 42; });
  EXPECT_EQ(gate_.SyncExemptRoutes().Message(), "tamrel/splitrule: exempt route applier panic: unknown exception");

  // The applier calls back into the gate during the sync, so the gate must not hold a lock that
  // MarkRoutesApplied needs while it runs the applier.
  gate_.SetRouteApplier([this] {
    gate_.MarkRoutesApplied({"1.2.3.4/32"});
    return base::Error();
  });
  EXPECT_TRUE(gate_.SyncExemptRoutes().ok());
  EXPECT_TRUE(gate_.RoutesApplied(A("1.2.3.4")));
}

TEST_F(RouteGateTest, SlowApplierTimesOutAndItsMarkStillLands) {
  // The applier finishes only once the sync has given up on it.
  std::latch sync_gave_up(1);
  std::promise<void> finished;
  gate_.SetRouteApplier([&] {
    sync_gave_up.wait();
    gate_.MarkRoutesApplied({"1.2.3.4/32"});
    finished.set_value();
    return base::Error();
  });
  auto start = std::chrono::steady_clock::now();
  base::Error err = gate_.SyncExemptRoutes();
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(base::Is(err, errExemptSyncTimeout));
  EXPECT_EQ(err.Message(), "tamrel/splitrule: exempt route sync timed out");
  EXPECT_GE(waited, kTimeout);
  EXPECT_LT(waited, 3 * kTimeout);
  EXPECT_FALSE(gate_.RoutesApplied(A("1.2.3.4")));
  // Released only after the checks above, which need the applier still blocked; waiting for
  // finished then puts the last check after the mark.
  sync_gave_up.count_down();
  finished.get_future().wait();
  EXPECT_TRUE(gate_.RoutesApplied(A("1.2.3.4")));
}

// Callers that arrive while a run is going wait for one shared rerun, which
// starts after all of them called: a burst costs two runs, not one per call.
TEST(RouteGateSyncTest, ConcurrentSyncsShareOneRerun) {
  constexpr int kCallers = 8;
  base::ManualClock clock;
  routeGate gate(clock, seconds(10));  // nobody may time out here
  std::latch first_started(1);
  std::promise<void> release_first;
  std::shared_future<void> released = release_first.get_future().share();
  std::atomic<int> runs{0};
  gate.SetRouteApplier([&] {
    int run = ++runs;
    if (run == 1) {
      first_started.count_down();
      released.wait();
    }
    // The error only carries the run's number, which shows each caller's result to be from run 1
    // or run 2.
    return base::NewError("run " + std::to_string(run));
  });

  // The first caller and every later one, each once it waits for its run.
  std::latch joined(kCallers + 1);
  gate.SetSyncJoinedHook([&] { joined.count_down(); });

  std::future<base::Error> first = std::async(std::launch::async, [&] { return gate.SyncExemptRoutes(); });
  // Run 1 must be under way before the others call, or one of them could be served by it.
  first_started.wait();
  std::vector<std::future<base::Error>> later;
  for (int i = 0; i < kCallers; ++i) {
    later.push_back(std::async(std::launch::async, [&] { return gate.SyncExemptRoutes(); }));
  }
  // Run 1 is held until all nine callers wait. Released earlier, it could let run 2 start before a
  // late caller arrived, and that caller would need a third run.
  joined.wait();
  release_first.set_value();
  EXPECT_EQ(first.get().Message(), "run 1");
  for (auto& f : later) EXPECT_EQ(f.get().Message(), "run 2");
  EXPECT_EQ(runs.load(), 2);
}

}  // namespace
}  // namespace tamrel::splitrule
