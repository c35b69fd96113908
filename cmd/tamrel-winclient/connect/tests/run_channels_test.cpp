#include "cmd/tamrel-winclient/connect/run_channels.h"

#include <signal.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <gtest/gtest.h>

namespace tamrel::winclient {
namespace {

using namespace std::chrono_literals;

bool readableNow(int fd) { return waitAnyReadable({fd}, std::chrono::steady_clock::now() - 1s) == 0; }

// Bounds a wait that only a broken channel would let run on.
std::chrono::steady_clock::time_point patience() { return std::chrono::steady_clock::now() + 10s; }

TEST(OneSlotChannel, HoldsOneValueDropsTheNextAndIsReadableOnlyWhileFull) {
  winFailureChannel failures;
  EXPECT_FALSE(readableNow(failures.fd()));
  EXPECT_FALSE(failures.take());

  const base::Error first = base::NewError("first");
  EXPECT_TRUE(failures.offer(first));
  EXPECT_TRUE(readableNow(failures.fd()));
  EXPECT_FALSE(failures.offer(base::NewError("second")));
  std::optional<base::Error> taken = failures.take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, first);
  EXPECT_FALSE(readableNow(failures.fd()));
  EXPECT_FALSE(failures.take());

  // The owner's stop request is an empty error: still a value in the slot.
  EXPECT_TRUE(failures.offer(base::Error()));
  EXPECT_TRUE(readableNow(failures.fd()));
  taken = failures.take();
  ASSERT_TRUE(taken);
  EXPECT_FALSE(*taken);
  EXPECT_TRUE(failures.offer(first));
}

TEST(WaitAnyReadable, GivesTheFirstReadableIndexOrMinusOneAtTheDeadline) {
  winSignalChannel quiet, second, first;
  EXPECT_EQ(waitAnyReadable({quiet.fd(), second.fd()}, std::chrono::steady_clock::now() + 1ms), -1);
  ASSERT_TRUE(second.offer(SIGTERM));
  EXPECT_EQ(waitAnyReadable({quiet.fd(), second.fd(), first.fd()}, patience()), 1);
  ASSERT_TRUE(first.offer(SIGINT));
  EXPECT_EQ(waitAnyReadable({quiet.fd(), second.fd(), first.fd()}, patience()), 1);
  EXPECT_EQ(waitAnyReadable({first.fd(), second.fd()}, patience()), 0);
}

TEST(WaitAnyReadable, WithoutDeadlineWakesWhenAnotherTaskOffers) {
  winSignalChannel quiet, signals;
  std::jthread offering([&] { EXPECT_TRUE(signals.offer(SIGINT)); });
  EXPECT_EQ(waitAnyReadable({quiet.fd(), signals.fd()}, std::nullopt), 1);
  EXPECT_EQ(signals.take(), SIGINT);
}

int earlierHandlerCalls = 0;
void earlierHandler(int) { ++earlierHandlerCalls; }

// The test's own handling of both signals, put back as it was at the end.
class earlierHandling {
 public:
  earlierHandling() {
    struct sigaction action {};
    action.sa_handler = earlierHandler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &savedInterrupt_);
    sigaction(SIGTERM, &action, &savedTerminate_);
    earlierHandlerCalls = 0;
  }
  ~earlierHandling() {
    sigaction(SIGINT, &savedInterrupt_, nullptr);
    sigaction(SIGTERM, &savedTerminate_, nullptr);
  }

 private:
  struct sigaction savedInterrupt_ {};
  struct sigaction savedTerminate_ {};
};

void (*installedHandler(int signo))(int) {
  struct sigaction now {};
  sigaction(signo, nullptr, &now);
  return now.sa_handler;
}

TEST(WinSignalRegistration, DeliversBothSignalsIntoTheChannelAndPutsTheEarlierHandlingBack) {
  earlierHandling earlier;
  winSignalChannel signals;
  {
    winSignalRegistration registration(signals);
    for (int signo : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(signo);
      ASSERT_EQ(raise(signo), 0);
      ASSERT_EQ(waitAnyReadable({signals.fd()}, patience()), 0);
      EXPECT_EQ(signals.take(), signo);
    }
    EXPECT_EQ(earlierHandlerCalls, 0);
  }
  EXPECT_EQ(installedHandler(SIGINT), earlierHandler);
  EXPECT_EQ(installedHandler(SIGTERM), earlierHandler);
  ASSERT_EQ(raise(SIGINT), 0);
  EXPECT_EQ(earlierHandlerCalls, 1);
  EXPECT_FALSE(signals.take());
}

TEST(WinSignalRegistration, AnInnerRegistrationHandsTheSignalsBackToTheOuterOne) {
  earlierHandling earlier;
  winSignalChannel outerSignals, innerSignals;
  winSignalRegistration outer(outerSignals);
  {
    winSignalRegistration inner(innerSignals);
    ASSERT_EQ(raise(SIGINT), 0);
    ASSERT_EQ(waitAnyReadable({innerSignals.fd()}, patience()), 0);
  }
  ASSERT_EQ(raise(SIGTERM), 0);
  ASSERT_EQ(waitAnyReadable({outerSignals.fd()}, patience()), 0);
  EXPECT_EQ(outerSignals.take(), SIGTERM);
  EXPECT_EQ(innerSignals.take(), SIGINT);
  EXPECT_EQ(earlierHandlerCalls, 0);
}

}  // namespace
}  // namespace tamrel::winclient
