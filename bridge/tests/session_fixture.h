// Sessions against the test tunnel server on loopback: a rung's carrier to
// it (UDP or through a stream carrier), a clock that moves only when told,
// heartbeats released one at a time, and a look inside a bridge for the
// moments a test must wait for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/context.h"
#include "base/encoding.h"
#include "base/netip.h"
#include "bridge/session.h"
#include "base/testsupport/log_capture.h"
#include "testpeers/carriers.h"
#include "testpeers/control_messages.h"
#include "testpeers/tunnel_server.h"
#include "transport/conn/udp.h"

namespace tamrel::bridge {

// What a test may see of a bridge beyond its public face.
class SessionTestPeer {
 public:
  static transport::Tunnel& Tunnel(Bridge& bridge) { return *bridge.tunnel_; }
  static std::vector<base::Bytes> Pending(Bridge& bridge) {
    std::lock_guard lock(bridge.mu_);
    return bridge.pending_;
  }
  // Waits for the pump task to end (after a stop or the pump's own end).
  static void JoinPumpTask(Bridge& bridge) { bridge.pumpTask_.join(); }
  // What a task meeting a carrier failure asks.
  static bool Redial(Bridge& bridge) { return bridge.redialAndContinue(); }
  static bool RedialActive(Bridge& bridge) { return bridge.redialActive_.load(); }
  static std::shared_ptr<transport::PacketConn> Conn(Bridge& bridge) {
    std::lock_guard lock(bridge.mu_);
    return bridge.conn_;
  }
};

namespace sessiontest {

using namespace std::chrono_literals;

inline const base::Bytes kPSK(32, 0x5a);
inline const base::AddrPort kLoopback(base::Addr::V4(127, 0, 0, 1), 0);
inline const base::Addr kVIP = base::Addr::V4(10, 66, 0, 2);

inline base::Bytes Text(std::string_view text) { return base::Bytes(text.begin(), text.end()); }

// Polls until pred holds; false after a bound only a broken session reaches.
inline bool Eventually(const std::function<bool()>& pred) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Moves only when told. Its steady time starts at the real one, because the
// connections' read deadlines computed from it are real steady times.
class TestClock final : public base::Clock {
 public:
  base::SteadyTime Now() const override {
    std::lock_guard lock(mu_);
    return start_ + moved_;
  }
  base::WallTime WallNow() const override {
    std::lock_guard lock(mu_);
    return base::WallTime(std::chrono::seconds(1767139200)) +
           std::chrono::duration_cast<base::WallTime::duration>(moved_);
  }
  void Advance(std::chrono::nanoseconds by) {
    std::lock_guard lock(mu_);
    moved_ += by;
  }

 private:
  mutable std::mutex mu_;
  const base::SteadyTime start_ = std::chrono::steady_clock::now();
  std::chrono::nanoseconds moved_{};
};

// The heartbeat task's gap wait: each gap lasts until the test releases it.
class BeatGate {
 public:
  std::function<bool(std::chrono::nanoseconds, const base::Context&)> Hook() {
    return [this](std::chrono::nanoseconds gap, const base::Context& done) { return Wait(gap, done); };
  }

  // Ends one gap and waits until the task has sent that beat's frames and
  // waits in the next gap; false when the session ended instead.
  bool Release() {
    std::unique_lock lock(mu_);
    ++released_;
    changed_.notify_all();
    return changed_.wait_for(lock, 10s, [this] { return entered_ > released_ || ended_; }) && !ended_;
  }

  // Waits until the task waits in its first gap (the first beat has gone).
  bool AwaitFirstGap() {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 10s, [this] { return entered_ > 0; });
  }

  std::vector<std::chrono::nanoseconds> Gaps() const {
    std::lock_guard lock(mu_);
    return gaps_;
  }

 private:
  bool Wait(std::chrono::nanoseconds gap, const base::Context& done) {
    std::unique_lock lock(mu_);
    const int beat = entered_++;
    gaps_.push_back(gap);
    changed_.notify_all();
    // done has no way to wake this wait; look at it every millisecond.
    for (;;) {
      if (done.Done()) {
        ended_ = true;
        changed_.notify_all();
        return false;
      }
      if (released_ > beat) return true;
      changed_.wait_for(lock, 1ms);
    }
  }

  mutable std::mutex mu_;
  std::condition_variable changed_;
  int entered_ = 0;
  int released_ = 0;
  bool ended_ = false;
  std::vector<std::chrono::nanoseconds> gaps_;
};

// A test tunnel server on a loopback UDP socket of its own.
struct ServerOnLoopback {
  explicit ServerOnLoopback(testpeers::TunnelServerOptions options = {}) {
    options.psk = kPSK;
    server = testpeers::TunnelServer::Start(std::move(options)).value();
    std::shared_ptr<transport::UDPConn> conn = transport::ListenUDP(kLoopback).value();
    address = conn->LocalAddr();
    server->Serve(std::move(conn));
  }
  ~ServerOnLoopback() { server->Stop(); }

  // A UDP rung's result towards this server.
  rungResult UDPRung() const {
    rungResult rung;
    rung.carrier.conn = transport::ListenUDP(kLoopback).value();
    rung.carrier.remote = address;
    rung.transport = "udp";
    return rung;
  }

  std::unique_ptr<testpeers::TunnelServer> server;
  base::AddrPort address;
};

// Server options that assign kVIP once after the reply.
inline testpeers::TunnelServerOptions AssigningVIP(testpeers::TunnelServerOptions options = {}) {
  options.virtualIP = kVIP;
  return options;
}

// Rescue times shrunk and each of its own size, so that a test sees which
// one decided; the clock and the three gates drive them.
struct RescueDriver {
  static constexpr auto kBeat = 1s;  // silence limit: 2 s
  static constexpr auto kLiveness = 4s;
  static constexpr auto kGiveUp = 5s;
  static constexpr auto kNoEcho = 10s;
  static constexpr auto kAttempt = 7s;

  sessionTiming Timing() {
    sessionTiming timing;
    timing.clock = &clock;
    timing.heartbeatInterval = kBeat;
    timing.livenessTimeout = kLiveness;
    timing.rescueGiveUp = kGiveUp;
    timing.noEchoGiveUp = kNoEcho;
    timing.rescueAttemptTimeout = kAttempt;
    timing.rescueTick = 100ms;
    timing.waitHeartbeatGap = beats.Hook();
    timing.waitWatchdogTick = watchdog.Hook();
    timing.waitHardBoundTick = hardBound.Hook();
    return timing;
  }

  // A session over UDP towards peer that redials with redial (none: it
  // cannot), once its tasks wait for their first period.
  std::shared_ptr<Bridge> Open(ServerOnLoopback& peer, RedialFunc redial) {
    rungResult rung = peer.UDPRung();
    rung.redial = std::move(redial);
    auto bridge = openSession(std::move(rung), kPSK, Timing());
    EXPECT_TRUE(bridge) << bridge.error().Message();
    if (!bridge) return nullptr;
    EXPECT_TRUE(beats.AwaitFirstGap() && watchdog.AwaitFirstGap() && hardBound.AwaitFirstGap());
    return *bridge;
  }

  TestClock clock;
  BeatGate beats;
  BeatGate watchdog;
  BeatGate hardBound;
};


// A session over UDP towards peer whose heartbeats gate releases.
inline std::shared_ptr<Bridge> OpenOverUDP(ServerOnLoopback& peer, const TestClock& clock, BeatGate& gate) {
  sessionTiming timing;
  timing.clock = &clock;
  timing.waitHeartbeatGap = gate.Hook();
  auto bridge = openSession(peer.UDPRung(), kPSK, timing);
  EXPECT_TRUE(bridge) << bridge.error().Message();
  return bridge ? *bridge : nullptr;
}

}  // namespace sessiontest
}  // namespace tamrel::bridge
