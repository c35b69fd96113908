// The session's heartbeats: jittered gaps so that sessions started together
// do not beat together, and the identity repeated every second beat so that
// a server that lost it learns it again.
#include "bridge/session.h"

namespace tamrel::bridge {

std::chrono::nanoseconds jitteredHeartbeatGap(std::chrono::nanoseconds base, std::mt19937_64& source) {
  const std::int64_t low = base.count() * 4 / 5;
  const std::int64_t high = base.count() * 6 / 5;
  if (high <= low) return base;
  std::uniform_int_distribution<std::int64_t> spread(0, high - low);
  return std::chrono::nanoseconds(low + spread(source));
}

void Bridge::heartbeatLoop() {
  base::IgnoreError(tunnel_->SendHeartbeat(), "the first beat only starts the echoes; the next one goes in seconds");
  std::mt19937_64 source(static_cast<std::uint64_t>(base::UnixNanos(timing_.clock->WallNow())));
  int beats = 0;
  for (;;) {
    const std::chrono::nanoseconds gap = jitteredHeartbeatGap(timing_.heartbeatInterval, source);
    if (!waitPeriod(timing_.waitHeartbeatGap, gap)) return;
    const base::SteadyTime now = timing_.clock->Now();
    const std::uint64_t generation = tunnel_->RebindGen();
    if (const base::Error sent = tunnel_->SendHeartbeat();
        sent && tunnel_->RebindGen() == generation && redialFn() && !redialAndContinue()) {
      stopWithReason(stateError, fmt::format("transport write failed: {}", sent));
      return;
    }
    if (++beats % identResendEvery == 0) resendIdentity();
    rescueFromSilence(now);
    checkLiveness(now);
  }
}

bool Bridge::waitPeriod(const sessionTiming::WaitFunc& hook, std::chrono::nanoseconds period) const {
  const bool elapsed = hook ? hook(period, done_) : !done_.WaitFor(period);
  return elapsed && !done_.Done();
}

}  // namespace tamrel::bridge
