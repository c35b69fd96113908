// Judging a session by what it hears: silence from the server starts a
// redial, a redial that stays unanswered, echoes that stop while the client
// sends, or echoes that never came end the session, and a redial that never
// comes back ends it too. Every decision reads the steady clock, so setting
// the system's time neither starts nor holds off a rescue.
#include "base/duration_text.h"
#include "base/log.h"
#include "bridge/session.h"

namespace tamrel::bridge {

namespace {

constexpr base::SteadyTime kNever{};

}  // namespace

base::SteadyTime Bridge::unrepliedRescueAt(base::SteadyTime reference) const {
  std::lock_guard lock(mu_);
  return lastRescueAt_ > reference ? lastRescueAt_ : kNever;
}

void Bridge::rescueFromSilence(base::SteadyTime now) {
  if (!redialFn()) return;
  base::SteadyTime reference = tunnel_->LastEchoSteady();
  if (reference == kNever) reference = tunnel_->LastInboundSteady();
  const std::chrono::nanoseconds silence = now - (reference == kNever ? startedSteady_ : reference);
  const std::chrono::nanoseconds silenceLimit = 2 * timing_.heartbeatInterval;
  if (silence <= silenceLimit) return;

  if (const base::SteadyTime rescue = unrepliedRescueAt(reference); rescue != kNever) {
    if (now - rescue <= timing_.rescueGiveUp) return;  // the redial gets its window
    base::Logf("tamrel/bridge: 有界救援窗（{}）内持续零入站，判定真死", base::DurationText(timing_.rescueGiveUp));
    stopWithReason(stateError, "session unresponsive after transport rescue");
    return;
  }
  if (redialActive_.load()) return;
  base::Logf("tamrel/bridge: 零入站静默 ≥{}（2×心跳基准），换路重拨续流", base::DurationText(silenceLimit));
  if (!redialAndContinue()) stopWithReason(stateError, "session unresponsive, possibly kicked");
}

void Bridge::checkLiveness(base::SteadyTime now) {
  if (redialActive_.load()) return;
  const base::SteadyTime lastOut = tunnel_->LastOutboundSteady();
  if (tunnel_->PeerEchoSeen()) {
    // Silence is judged only while the client sends: a quiet client gets no
    // echoes because it asks for none.
    if (lastOut == kNever || now - lastOut > 2 * timing_.heartbeatInterval) return;
    const base::SteadyTime lastEcho = tunnel_->LastEchoSteady();
    if (lastEcho == kNever || now - lastEcho <= timing_.livenessTimeout) return;
    if (const base::SteadyTime rescue = unrepliedRescueAt(lastEcho);
        rescue != kNever && now - rescue <= timing_.rescueGiveUp) {
      return;
    }
    base::Logf("tamrel/bridge: 存活看门狗：{} 内零入站帧（心跳无应答），判定会话失效",
               base::DurationText(timing_.livenessTimeout));
    stopWithReason(stateError, "session unresponsive, possibly kicked");
    return;
  }
  if (lastOut == kNever || startedSteady_ == kNever) return;
  const std::chrono::nanoseconds age = now - startedSteady_;
  if (age <= timing_.noEchoGiveUp) return;
  base::Logf("tamrel/bridge: 从未收到心跳回声（回程死 {}），判死快重连", base::DurationText(age));
  stopWithReason(stateError, "downlink dead since birth, no echo ever");
}

void Bridge::rescueWatchdog() {
  while (waitPeriod(timing_.waitWatchdogTick, timing_.rescueTick)) {
    const base::SteadyTime now = timing_.clock->Now();
    rescueFromSilence(now);
    checkLiveness(now);
  }
}

void Bridge::rescueHardBound() {
  while (waitPeriod(timing_.waitHardBoundTick, timing_.rescueTick)) {
    const base::SteadyTime now = timing_.clock->Now();
    base::SteadyTime started;
    {
      std::lock_guard lock(mu_);
      started = rescueStartedAt_;
    }
    if (started == kNever || now - started <= timing_.rescueAttemptTimeout) continue;
    base::Logf("tamrel/bridge: 救援尝试 {} 未归位，判定内部卡死，强判真死", base::DurationText(now - started));
    stopWithReason(stateError, "rescue attempt hung, session unresponsive");
    return;
  }
}

}  // namespace tamrel::bridge
