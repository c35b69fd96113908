// One tunnel session of the client, from the moment a carrier has completed
// the key handshake until it stops: it waits for the virtual IP the server
// assigns (and, where asked, for an echo proving the carrier carries both
// ways), keeps early payloads until a device is attached, sends heartbeats
// with jittered gaps and repeats the reported identity, attaches the device
// behind the virtual-IP guard and runs the pump, moves to a fresh carrier
// when its own fails or the server falls silent, and stops exactly once.
// The owner polls State, Reason and Stats; the session never calls back.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/encoding.h"
#include "base/error.h"
#include "base/netip.h"
#include "bridge/session_dns.h"
#include "transport/conn/conn.h"
#include "transport/pump.h"
#include "transport/tunnel.h"
#include "tun/device.h"

namespace tamrel::bridge {

// The state words of a session.
using State = std::string;
inline constexpr std::string_view stateConnected = "connected";  // handshake and virtual IP done
inline constexpr std::string_view stateRunning = "running";      // a device is attached
inline constexpr std::string_view stateStopped = "stopped";      // ended by Stop
inline constexpr std::string_view stateError = "error";          // ended by a failure, with a reason

// A snapshot of a session, taken in one piece.
struct Stats {
  std::string State;
  std::string Reason;
  std::uint64_t SessionID = 0;
  base::Addr VirtualIP;
  base::WallTime StartedAt{};
  std::string Transport;
};

// Longest wait for the IP configuration message.
inline constexpr std::chrono::nanoseconds vipWaitBudget = std::chrono::seconds(10);
// Longest wait for the probe's echo.
inline constexpr std::chrono::nanoseconds rungProbeBudget = std::chrono::seconds(10);
// Most payloads kept before Attach.
inline constexpr std::size_t controlPendingMax = 32;
// The identity goes again after every this many heartbeats.
inline constexpr int identResendEvery = 2;
// Base gap between heartbeats.
inline constexpr std::chrono::nanoseconds heartbeatInterval = std::chrono::seconds(3);
// Buffer of the virtual-IP wait and the control reader: a stream carrier
// delivers frames of up to 36 + 65535 bytes and fails a shorter buffer.
inline constexpr std::size_t controlReadBufferSize = transport::probeReadBufferSize;

// The identity message's type byte.
inline constexpr std::uint8_t identityMessageType = 0x02;

extern const base::Error ErrVIPAssignmentMissing;  // "virtual IP assignment missing"
extern const base::Error ErrRungDead;              // "rung dead: no echo within probe window"
extern const base::Error ErrNoTunnel;              // "tamrel/bridge: no tunnel"
extern const base::Error ErrNilDevice;             // "tamrel/bridge: nil device"
extern const base::Error ErrAlreadyAttached;       // "tamrel/bridge: already attached"
extern const base::Error ErrNotConnected;          // "tamrel/bridge: bridge is not in connected state"
// An identity field holding 0x00, which would shift the fields after it.
extern const base::Error ErrIdentityFieldNUL;

// The carrier of a session as a rung builds it: the packet connection and
// where its frames go.
struct packetTransport {
  std::shared_ptr<transport::PacketConn> conn;
  base::AddrPort remote;
  // The carrier's word ("udp", "tcp", "tls", "ws", "wss", "quic"), as its
  // builder names it; a redial that leaves it empty keeps the session's word.
  std::string transport{};
};

// Dials a fresh carrier for a session that lost its own; ctx ends when the
// session stops, so a stop ends the dial at once. On success the caller owns
// the connection.
using RedialFunc = std::function<base::Result<packetTransport>(const base::Context& ctx)>;

// Longest time without an echo while the client is sending.
inline constexpr std::chrono::nanoseconds livenessTimeout = std::chrono::seconds(20);
// How long a successful redial may stay unanswered.
inline constexpr std::chrono::nanoseconds rescueGiveUp = std::chrono::seconds(20);
// Longest life of a session that has never received an echo.
inline constexpr std::chrono::nanoseconds noEchoGiveUp = std::chrono::seconds(60);
// Longest run of one redial before the session is judged stuck.
inline constexpr std::chrono::nanoseconds rescueAttemptTimeout = std::chrono::seconds(60);
// Period of the two rescue watchdogs.
inline constexpr std::chrono::nanoseconds rescueTick = std::chrono::seconds(1);
// Attempts of one redial, and the entries of a ladder's redial plan.
inline constexpr int redialMaxAttempts = 3;

// The times of a session in one value that tests shrink, with the clock they
// are read on and the wait between heartbeats.
struct sessionTiming {
  std::chrono::nanoseconds heartbeatInterval = bridge::heartbeatInterval;
  std::chrono::nanoseconds vipWaitBudget = bridge::vipWaitBudget;
  std::chrono::nanoseconds rungProbeBudget = bridge::rungProbeBudget;
  std::chrono::nanoseconds livenessTimeout = bridge::livenessTimeout;
  std::chrono::nanoseconds rescueGiveUp = bridge::rescueGiveUp;
  std::chrono::nanoseconds noEchoGiveUp = bridge::noEchoGiveUp;
  std::chrono::nanoseconds rescueAttemptTimeout = bridge::rescueAttemptTimeout;
  std::chrono::nanoseconds rescueTick = bridge::rescueTick;
  // Start time, the read deadlines of the virtual-IP wait and the probe, the
  // heartbeat task's and the watchdogs' "now" (every rescue decision reads
  // its steady time) and the seed of the jitter. Must outlive the session.
  const base::Clock* clock = &base::RealClock();
  // A wait of one period; gives false when done ended first. Empty: a real
  // timer that done cuts short. Tests release periods one by one here.
  using WaitFunc = std::function<bool(std::chrono::nanoseconds period, const base::Context& done)>;
  WaitFunc waitHeartbeatGap;
  WaitFunc waitWatchdogTick;   // between two ticks of the silence and liveness watchdog
  WaitFunc waitHardBoundTick;  // between two ticks of the hard bound on one redial
};

// The bytes of an identity message: the type, then user ID, user name and
// client type separated by 0x00, then 0x00 and the lease reference when
// there is one. ErrIdentityFieldNUL when a field holds 0x00.
base::Result<base::Bytes> identityMessage(std::string_view userID, std::string_view userName,
                                          std::string_view clientType, std::string_view leaseRef);

// A gap drawn uniformly from base × 4/5 to base × 6/5, both ends included.
std::chrono::nanoseconds jitteredHeartbeatGap(std::chrono::nanoseconds base, std::mt19937_64& source);

// Waits for the IP configuration message (echoes skipped, anything else
// discarded) within the timing's budget; none on a read error or when the
// budget passes. The read deadline is cleared on every way out.
std::optional<base::Addr> readVIP(transport::PacketConn& conn, transport::Tunnel& tunnel,
                                  const sessionTiming& timing = {});
// readVIP, ErrVIPAssignmentMissing without an address; with probe, also one
// heartbeat and an echo or IP packet within the probe budget, ErrRungDead
// otherwise (an IP packet stays for the next read).
base::Result<base::Addr> readVIPOrFail(transport::PacketConn& conn, transport::Tunnel& tunnel, bool probe,
                                       const sessionTiming& timing = {});

// What a rung hands over once its carrier is up.
struct rungResult {
  packetTransport carrier;
  std::string transport;              // the rung's word: "udp", "tcp", "tls", "ws", "wss", "quic"
  std::chrono::nanoseconds handshakeLimit{};  // above 0 replaces the client's 10 s
  bool probe = false;
  RedialFunc redial;                  // the rung's own: same word, address, port and limit
};

class Bridge {
 public:
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;
  // Stops the session (when still up) and joins its tasks.
  ~Bridge();

  // Attaches the data-plane device behind the virtual-IP guard, hands the
  // tunnel over from the control reader, writes the kept payloads and starts
  // the pump. Once, and only while "connected".
  base::Error Attach(std::shared_ptr<tun::Device> device);
  // Ends the session as "stopped" unless it already ended; always none.
  base::Error Stop();

  std::string State() const;
  std::string Reason() const;
  bridge::Stats Stats() const;
  std::uint64_t BytesIn() const;
  std::uint64_t BytesOut() const;
  // The carrier's peer while "connected" or "running", else empty.
  std::string RemoteEndpoint() const;
  // "entry#N host:port/word" of the entry candidate that connected; empty
  // for a session from the main ladder.
  std::string ConnectedEntry() const;
  void setEntryLabel(std::string label);

  // Stores the identity and sends it once; the heartbeats resend what was
  // stored. A field holding 0x00 is refused before anything is stored or sent.
  base::Error ReportIdentityWithLease(std::string_view userID, std::string_view userName,
                                      std::string_view clientType, std::string_view leaseRef);

  // The session's own DNS (session_dns.cpp).
  // The session resolver, made with its own direct upstream on the first
  // call while "connected" or "running"; the same one afterwards.
  base::Result<std::shared_ptr<splitrule::DNSResolver>> DNSResolver();
  // False, with the policy in force kept, for text that does not parse or
  // that the session resolver refuses; before the resolver exists an
  // accepted text waits for it.
  bool SetDNSPolicy(std::string_view text);
  // Back to the built-in policy.
  void ResetDNSPolicy();
  std::string DNSPolicyJSON() const;
  // True when this session's DNS now goes only through the tunnel to
  // servers; its direct upstream is closed then.
  bool RequireTunnelDNS(const std::vector<std::string>& servers);
  // Connect's last step: the policy starts as the process-wide one is now.
  void initDNSOptions();

  // The session's dial context: it ends when the session stops.
  const base::Context& dialContext() const { return done_; }
  // The redial function of the current carrier (empty: none).
  RedialFunc redialFn() const;
  void setRedialTransport(RedialFunc redial);

  // The one way a session ends; only the first call acts.
  void stopWithReason(std::string_view state, std::string reason);

 private:
  // Tests watch the tunnel and the kept payloads, and join the pump task.
  friend class SessionTestPeer;
  friend base::Result<std::shared_ptr<Bridge>> openSession(rungResult rung, std::span<const std::uint8_t> psk,
                                                           const sessionTiming& timing);
  Bridge(packetTransport carrier, std::shared_ptr<transport::Tunnel> tunnel, std::string transport,
         base::Addr vip, RedialFunc redial, sessionTiming timing);

  void startConnectPhase();
  void controlReadLoop();
  void stopControlReader();
  void flushPending(tun::Device& device);
  void heartbeatLoop();
  void resendIdentity();
  void pumpTask(std::shared_ptr<tun::Device> device);

  // Redial and rescue (redial.cpp, rescue.cpp).
  // Moves the session to a fresh carrier, keeping its keys, sequence
  // numbers, virtual IP and device; gives whether the caller may go on.
  // One at a time per session; at most redialMaxAttempts dials.
  bool redialAndContinue();
  // Per-tick decisions on the steady time now; each may end the session.
  void rescueFromSilence(base::SteadyTime now);
  void checkLiveness(base::SteadyTime now);
  // The last successful redial when it came after reference, else the zero time.
  base::SteadyTime unrepliedRescueAt(base::SteadyTime reference) const;
  void rescueWatchdog();
  void rescueHardBound();
  // Waits one period through the timing's hook, or a real timer when it has
  // none; false when done ended first.
  bool waitPeriod(const sessionTiming::WaitFunc& hook, std::chrono::nanoseconds period) const;

  const sessionTiming timing_;
  const std::shared_ptr<transport::Tunnel> tunnel_;
  const base::Addr vip_;
  const base::WallTime startedAt_;
  // The same moment on the steady clock, which the rescue decisions read.
  const base::SteadyTime startedSteady_;
  // Declared before done_, which is made together with it.
  std::function<void()> closeDone_;
  const base::Context done_;

  mutable std::mutex mu_;
  std::string state_;
  std::string reason_;
  std::shared_ptr<tun::Device> dev_;
  std::shared_ptr<transport::PacketConn> conn_;
  std::string transport_;
  std::string entryLabel_;
  std::string remoteEndpoint_;
  RedialFunc redialTransport_;
  bool identSet_ = false;
  std::string identUser_, identName_, identClass_, identLease_;
  std::vector<base::Bytes> pending_;
  base::SteadyTime lastRescueAt_{};     // last successful redial; zero: none yet
  base::SteadyTime rescueStartedAt_{};  // start of the redial in progress; zero: none
  bool readerHandedOver_ = false;       // the control reader has ended at Attach

  std::atomic<bool> handoff_{false};
  std::once_flag stopOnce_;
  std::mutex redialMu_;                 // one redialAndContinue at a time
  std::atomic<bool> redialActive_{false};

  // Its lock comes before mu_: it asks State while holding it.
  sessionDNS dns_{[this] {
    const std::string state = State();
    return state == stateConnected || state == stateRunning;
  }};

  // The tasks run on this bridge and are joined by its destructor; only the
  // owner's thread starts or joins them.
  transport::Pump pump_;
  std::jthread controlReader_;
  std::jthread heartbeat_;
  std::jthread watchdog_;
  std::jthread hardBound_;
  std::jthread pumpTask_;
};

// The finish every rung shares: the key handshake over the rung's carrier,
// the virtual-IP wait (with the probe where asked), then the session in the
// state "connected" with its tasks started. On failure the carrier is closed
// and the first failing step's error comes back unchanged.
base::Result<std::shared_ptr<Bridge>> openSession(rungResult rung, std::span<const std::uint8_t> psk,
                                                  const sessionTiming& timing = {});

}  // namespace tamrel::bridge
