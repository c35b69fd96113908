// handshakeTLS over a recording stream: the deadline it sets and clears, the
// stream closed on every failure, and the context's end cutting a blocked
// handshake short.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/rungs.h"
#include "transport/conn/errors.h"

namespace tamrel::bridge {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Records deadlines and Close; a handshake step waits on it until a
// deadline that has passed is set, as a stream read would.
class RecordingStream final : public transport::StreamConn {
 public:
  base::Result<std::size_t> Read(transport::MutableBytes) override { return base::Fail(transport::ErrEOF); }
  base::Result<std::size_t> Write(transport::ConstBytes data) override { return data.size(); }
  base::Error SetReadDeadline(base::SteadyTime deadline) override { return note(deadline); }
  base::Error SetWriteDeadline(base::SteadyTime deadline) override { return note(deadline); }
  base::Error Close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
    return {};
  }
  base::AddrPort LocalAddr() const override { return {}; }
  base::AddrPort RemoteAddr() const override { return {}; }

  // Blocks like a read under the current deadline; gives the time-out.
  base::Error waitForPassedDeadline() {
    std::unique_lock lock(mu_);
    waiting_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !deadlines_.empty() && deadlines_.back() != transport::kNoDeadline &&
                                     deadlines_.back() <= Clock::now(); });
    return transport::ErrIOTimeout;
  }
  void awaitWaiter() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return waiting_; });
  }
  std::vector<base::SteadyTime> deadlines() {
    std::lock_guard lock(mu_);
    return deadlines_;
  }
  bool closed() {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
  base::Error note(base::SteadyTime deadline) {
    std::lock_guard lock(mu_);
    deadlines_.push_back(deadline);
    changed_.notify_all();
    return {};
  }

  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<base::SteadyTime> deadlines_;
  bool closed_ = false;
  bool waiting_ = false;
};

struct LimitCase {
  const char* name;
  std::chrono::nanoseconds limit;
  std::chrono::nanoseconds expected;
  bool stepFails;
};

class HandshakeTLSLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(HandshakeTLSLimitTest, BoundsTheStepAndClosesOnFailure) {
  const LimitCase& c = GetParam();
  RecordingStream raw;
  const base::Error stepFailure = base::NewError("tls: handshake failure");
  std::vector<base::SteadyTime> duringStep;
  const auto before = Clock::now();
  base::Error err = handshakeTLS(
      base::Context::Background(), raw,
      [&] {
        duringStep = raw.deadlines();
        return c.stepFails ? stepFailure : base::Error{};
      },
      c.limit);
  const auto after = Clock::now();

  // Both directions get the deadline before the step runs.
  ASSERT_FALSE(duringStep.empty());
  EXPECT_GE(duringStep.back(), before + c.expected);
  EXPECT_LE(duringStep.back(), after + c.expected);
  if (c.stepFails) {
    EXPECT_EQ(err, stepFailure);
    EXPECT_TRUE(raw.closed());
  } else {
    EXPECT_TRUE(err.ok()) << err.Message();
    EXPECT_FALSE(raw.closed());
    EXPECT_EQ(raw.deadlines().back(), transport::kNoDeadline);
  }
}

INSTANTIATE_TEST_SUITE_P(Limits, HandshakeTLSLimitTest,
                         ::testing::Values(LimitCase{"NoLimitIsTenSeconds", 0ns, 10s, false},
                                           LimitCase{"NegativeLimitIsTenSeconds", -1s, 10s, true},
                                           LimitCase{"GivenLimit", 2s, 2s, false},
                                           LimitCase{"GivenLimitStepFails", 2s, 2s, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HandshakeTLSContextTest, ContextEndCutsABlockedStepShort) {
  RecordingStream raw;
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  base::Error err;
  std::jthread handshake([&, &ctx = ctx] {
    err = handshakeTLS(ctx, raw, [&] { return raw.waitForPassedDeadline(); }, 0ns);
  });
  raw.awaitWaiter();
  cancel();
  handshake.join();
  EXPECT_TRUE(base::Is(err, base::ErrCanceled)) << err.Message();
  EXPECT_EQ(err.Message(), "tls: handshake: context canceled");
  EXPECT_TRUE(raw.closed());
}

TEST(HandshakeTLSContextTest, EndedContextRunsNoStep) {
  RecordingStream raw;
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  cancel();
  bool ran = false;
  base::Error err = handshakeTLS(ctx, raw, [&] {
    ran = true;
    return base::Error{};
  }, 0ns);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(base::Is(err, base::ErrCanceled));
  EXPECT_TRUE(raw.closed());
}

}  // namespace
}  // namespace tamrel::bridge
