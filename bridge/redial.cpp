// Moving a running session to a fresh carrier. Every task that meets a
// carrier failure (the pump's directions, the control reader, the heartbeat
// task, the silence rescue) comes here; they queue one behind the other and
// each redials on its own, so a caller that needs to know whether another
// one already moved the session looks at the tunnel's rebind generation.
#include <utility>

#include "base/log.h"
#include "bridge/session.h"

namespace tamrel::bridge {

namespace {

bool openToRedial(std::string_view state) { return state == stateConnected || state == stateRunning; }

}  // namespace

bool Bridge::redialAndContinue() {
  std::lock_guard serial(redialMu_);
  if (done_.Done()) return false;
  RedialFunc redial;
  {
    std::lock_guard lock(mu_);
    if (!openToRedial(state_) || !redialTransport_) return false;
    redial = redialTransport_;
  }

  // The watchdogs read these marks: a redial in progress is neither started
  // again by the silence rescue nor judged by the liveness check, and the
  // hard bound ends a session whose redial never comes back.
  struct inProgress {
    explicit inProgress(Bridge& bridge) : b(bridge) {
      b.redialActive_.store(true);
      std::lock_guard lock(b.mu_);
      b.rescueStartedAt_ = b.timing_.clock->Now();
    }
    ~inProgress() {
      {
        std::lock_guard lock(b.mu_);
        b.rescueStartedAt_ = {};
      }
      b.redialActive_.store(false);
    }
    Bridge& b;
  } marks(*this);

  for (int attempt = 1; attempt <= redialMaxAttempts && !done_.Done(); ++attempt) {
    auto fresh = redial(done_);
    if (!fresh) {
      base::Logf("tamrel/bridge: 换路重拨第 {}/{} 次失败：{}", attempt, redialMaxAttempts, fresh.error());
      continue;
    }
    std::shared_ptr<transport::PacketConn> old;
    std::string word;
    {
      std::unique_lock lock(mu_);
      if (!openToRedial(state_)) {
        lock.unlock();
        base::IgnoreError(fresh->conn->Close(), "the session ended while this carrier was dialled");
        return false;
      }
      tunnel_->Rebind(fresh->conn, fresh->remote);
      old = std::exchange(conn_, fresh->conn);
      if (!fresh->transport.empty()) transport_ = fresh->transport;
      word = transport_;
      lastRescueAt_ = timing_.clock->Now();
      if (fresh->remote.IsValid()) remoteEndpoint_ = fresh->remote.String();
      // The control reader being handed over to the pump must leave its read
      // on this connection too, or Attach would wait for it forever.
      if (handoff_.load() && !readerHandedOver_) {
        base::IgnoreError(fresh->conn->SetReadDeadline(base::RealClock().Now()),
                          "a connection that refuses is closed, which ends the reader's read as well");
      }
    }
    if (old && old != fresh->conn) {
      base::IgnoreError(old->Close(), "the session has left this carrier; closing wakes who still waits on it");
    }
    if (done_.Done()) {
      // The stop took this connection as the session's and closes it too;
      // closing it here as well leaves nothing open whatever the order.
      base::IgnoreError(fresh->conn->Close(), "the session ended while it moved to this carrier");
      return false;
    }
    base::IgnoreError(tunnel_->SendHeartbeat(), "the beat only asks the server for an echo on the new carrier");
    base::Logf("tamrel/bridge: 换路续流成功（第 {}/{} 次）：传输 {}（会话续命，内层流无感）", attempt, redialMaxAttempts,
               word);
    return true;
  }
  return false;
}

}  // namespace tamrel::bridge
