/*
 * Dials a real test server over loopback and checks who ends up owning the bridge: the caller that
 * takes the outcome, or the dial task when nobody does. The dial under test is wrapped so that the
 * bridge also reaches the test through a promise. That second reference lets the tests read the
 * bridge's state even when the outcome was never taken.
 */
#include "cmd/tamrel-winclient/connect/attempt_dial.h"

#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "bridge/connect_options.h"
#include "cmd/tamrel-winclient/connect/lingering_tasks.h"
#include "cmd/tamrel-winclient/connect/run_channels.h"
#include "testpeers/server/tests/server_process.h"

namespace tamrel::winclient {
namespace {

using testpeers::server::ServerProcess;

// Exactly 32 bytes; the server gets them in hex, the dial gets them raw.
const std::string kPSK = "attempt-dial-test-psk-32-bytes!!";

std::string Hex(const std::string& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  // Read as unsigned, since a negative char would index outside digits. The letter a, 0x61, gives
  // 61.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The test server on loopback UDP, and a dial of it that also hands the
// test its bridge, so the test sees what the dial task does with it.
class AttemptDialTest : public testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system choose a free port; the server's listening line then names it, and
    // the text after the last space is the address to dial.
    server_.emplace(std::vector<std::string>{"--psk=" + Hex(kPSK), "--vip=10.66.0.2", "--udp=127.0.0.1:0"},
                    std::vector<std::string>{});
    ASSERT_TRUE(server_->Started());
    auto listening = server_->LineStartingWith("listening udp ");
    ASSERT_TRUE(listening);
    address_ = listening->substr(listening->rfind(' ') + 1);
  }

  dialFunction ObservedDial() {
    dialFunction dial = bridgeDial(address_, std::span(reinterpret_cast<const std::uint8_t*>(kPSK.data()), kPSK.size()),
                                   {bridge::WithUserSelected()});
    // Captures the promise by value, so the task keeps it alive after dialled_ is replaced or the
    // fixture is gone. A promise can be set only once, so each dial needs its own. It is set
    // before the outcome is returned, so the test may hold the bridge before it is on offer; a
    // failed dial gives null.
    return [dial, dialled = dialled_] {
      auto result = dial();
      dialled->set_value(result ? *result : nullptr);
      return result;
    };
  }

  std::optional<ServerProcess> server_;
  std::string address_;
  std::shared_ptr<std::promise<std::shared_ptr<bridge::Bridge>>> dialled_ =
      std::make_shared<std::promise<std::shared_ptr<bridge::Bridge>>>();
};

TEST_F(AttemptDialTest, TheTakerOwnsTheBridgeAndTheOfferIsGone) {
  pendingDial dial = pendingDial::start(ObservedDial());
  ASSERT_EQ(waitAnyReadable({dial.fd()}, std::chrono::steady_clock::now() + std::chrono::seconds(20)), 0);
  std::optional<dialOutcome> outcome = dial.take();
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(outcome->err) << outcome->err.Message();
  ASSERT_NE(outcome->b, nullptr);
  EXPECT_FALSE(dial.take());
  // The deadline has passed already, so this polls once without blocking: -1 shows that taking the
  // outcome also cleared the descriptor.
  EXPECT_EQ(waitAnyReadable({dial.fd()}, std::chrono::steady_clock::now()), -1);
  EXPECT_EQ(outcome->b->State(), bridge::stateConnected);
  // The taker has to stop the bridge; the task no longer does.
  EXPECT_TRUE(outcome->b->Stop().ok());
}

TEST_F(AttemptDialTest, ABridgeNobodyTakesIsStoppedByTheTask) {
  // With no drain budget the offer lapses at once, so the task is left with the bridge.
  pendingDial dial = pendingDial::start(ObservedDial(), dialTiming{.drainBudget = std::chrono::nanoseconds::zero()});
  std::shared_ptr<bridge::Bridge> bridge = dialled_->get_future().get();
  ASSERT_NE(bridge, nullptr);
  // The task's own stop, a moment after the offer lapsed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The promise is set before the task stops the bridge, so the state is polled, for at most 10 s.
  while (bridge->State() != bridge::stateStopped && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(bridge->State(), bridge::stateStopped);
  EXPECT_FALSE(dial.take());
}

// The process's end may not wait out the offer: finishing the lingering
// tasks stops the bridge nobody took, whether the dial was still running
// then or already on offer, and is done only once it is stopped.
TEST_F(AttemptDialTest, FinishingTheLingeringTasksStopsABridgeNobodyTook) {
  struct Case {
    const char* name;
    bool finishWhileDialling;
  };
  for (const Case c : {Case{"while dialling", true}, Case{"while on offer", false}}) {
    // A fresh promise for each case; setting the first one again would throw.
    dialled_ = std::make_shared<std::promise<std::shared_ptr<bridge::Bridge>>>();
    std::latch finishing(1);
    dialFunction observed = ObservedDial();
    dialFunction dial = observed;
    if (c.finishWhileDialling) {
      // Held at the latch until just before finishLingeringTasks(), so the dial cannot complete
      // before then.
      dial = [&finishing, observed] {
        finishing.wait();
        return observed();
      };
    }
    pendingDial pending = pendingDial::start(std::move(dial));
    if (!c.finishWhileDialling) {
      // A readable descriptor means the outcome is already on offer, which is the second case's
      // starting point.
      ASSERT_EQ(waitAnyReadable({pending.fd()}, std::chrono::steady_clock::now() + std::chrono::seconds(20)), 0)
          << c.name;
    }
    finishing.count_down();
    finishLingeringTasks();
    std::shared_ptr<bridge::Bridge> bridge = dialled_->get_future().get();
    ASSERT_NE(bridge, nullptr) << c.name;
    // Checked without polling: the bridge must be stopped by the time finishLingeringTasks()
    // returns.
    EXPECT_EQ(bridge->State(), bridge::stateStopped) << c.name;
    EXPECT_FALSE(pending.take()) << c.name;
  }
}

}  // namespace
}  // namespace tamrel::winclient
