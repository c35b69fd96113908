// In-memory packet links and a tunnel whose peer end the test drives, for the
// endpoint and pump tests. A link end is a datagram connection; the cell
// variant also offers what a stream carrier offers (draining, priority
// writes), so the tunnel treats it as one. The tunnel's time is the test's.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sodium.h>

#include "base/clock.h"
#include "base/encoding.h"
#include "base/error.h"
#include "base/netip.h"
#include "base/testsupport/log_capture.h"
#include "protocol/secret.h"
#include "protocol/session.h"
#include "transport/conn/conn.h"
#include "transport/conn/errors.h"
#include "transport/conn/stream_carriage.h"
#include "transport/tunnel.h"

namespace tamrel::transport::testlink {

inline const base::AddrPort kClientAddr(base::Addr::V4(127, 0, 0, 1), 40000);
inline const base::AddrPort kPeerAddr(base::Addr::V4(127, 0, 0, 1), 40001);

class MemoryConn : public PacketConn {
 public:
  explicit MemoryConn(base::AddrPort local) : local_(std::move(local)) {}

  // What the other end sends lands here.
  void Deliver(base::Bytes datagram) {
    std::lock_guard lock(mu_);
    inbound_.push_back(std::move(datagram));
    changed_.notify_all();
  }
  // Not owning: the two ends would otherwise keep each other alive. What is
  // written after the other end is gone is lost, as on a link to no one.
  void ConnectTo(const std::shared_ptr<MemoryConn>& other) {
    std::lock_guard lock(mu_);
    other_ = other;
  }
  // Called before every write; an error it gives fails the write.
  void SetWriteFault(std::function<base::Error()> fault) {
    std::lock_guard lock(mu_);
    fault_ = std::move(fault);
  }
  int Writes() const {
    std::lock_guard lock(mu_);
    return writes_;
  }
  int PriorityWrites() const {
    std::lock_guard lock(mu_);
    return priorityWrites_;
  }
  int WriteDeadlineSets() const {
    std::lock_guard lock(mu_);
    return writeDeadlineSets_;
  }

  base::Result<PacketRead> ReadFrom(MutableBytes buffer) override {
    std::unique_lock lock(mu_);
    while (inbound_.empty() && !closed_) {
      if (readDeadline_ == kNoDeadline) {
        changed_.wait(lock);
      } else if (changed_.wait_until(lock, readDeadline_) == std::cv_status::timeout && inbound_.empty() &&
                 std::chrono::steady_clock::now() >= readDeadline_) {
        return base::Fail(ErrIOTimeout);
      }
    }
    if (closed_) return base::Fail(ErrClosed);
    base::Bytes datagram = std::move(inbound_.front());
    inbound_.pop_front();
    std::size_t n = std::min(datagram.size(), buffer.size());
    std::copy_n(datagram.begin(), n, buffer.begin());
    return PacketRead{n, kPeerAddr};
  }

  base::Result<std::size_t> WriteTo(ConstBytes packet, const base::AddrPort&) override {
    return Write(packet, false);
  }

  base::Error SetReadDeadline(base::SteadyTime deadline) override {
    std::lock_guard lock(mu_);
    readDeadline_ = deadline;
    changed_.notify_all();
    return {};
  }
  base::Error SetWriteDeadline(base::SteadyTime) override {
    std::lock_guard lock(mu_);
    ++writeDeadlineSets_;
    return {};
  }
  base::Error Close() override {
    std::lock_guard lock(mu_);
    if (closed_) return ErrClosed;
    closed_ = true;
    changed_.notify_all();
    return {};
  }
  base::AddrPort LocalAddr() const override { return local_; }

 protected:
  base::Result<std::size_t> Write(ConstBytes packet, bool priority) {
    std::function<base::Error()> fault;
    std::shared_ptr<MemoryConn> other;
    {
      std::lock_guard lock(mu_);
      if (closed_) return base::Fail(ErrClosed);
      fault = fault_;
      other = other_.lock();
    }
    if (fault) {
      if (base::Error err = fault()) return base::Fail(err);
    }
    {
      std::lock_guard lock(mu_);
      ++writes_;
      if (priority) ++priorityWrites_;
    }
    if (other) other->Deliver(base::Bytes(packet.begin(), packet.end()));
    return packet.size();
  }

  // Up to max queued datagrams, without waiting.
  std::vector<base::Bytes> TakeReady(std::size_t max) {
    std::lock_guard lock(mu_);
    std::vector<base::Bytes> ready;
    while (!inbound_.empty() && ready.size() < max) {
      ready.push_back(std::move(inbound_.front()));
      inbound_.pop_front();
    }
    return ready;
  }

 private:
  const base::AddrPort local_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::deque<base::Bytes> inbound_;
  std::weak_ptr<MemoryConn> other_;
  std::function<base::Error()> fault_;
  base::SteadyTime readDeadline_ = kNoDeadline;
  bool closed_ = false;
  int writes_ = 0;
  int priorityWrites_ = 0;
  int writeDeadlineSets_ = 0;
};

class MemoryCellConn final : public MemoryConn, public StreamCarriage {
 public:
  MemoryCellConn(base::AddrPort local, bool batches_writes) : MemoryConn(std::move(local)), batches_(batches_writes) {}

  std::vector<base::Bytes> DrainFrames(std::size_t max) override {
    std::lock_guard lock(drainMu_);
    ++drains_;
    auto frames = TakeReady(max);
    lent_ += static_cast<int>(frames.size());
    return frames;
  }
  void RecycleFrames(std::vector<base::Bytes>& frames) override {
    std::lock_guard lock(drainMu_);
    lent_ -= static_cast<int>(frames.size());
    frames.clear();
  }
  base::Result<std::size_t> WriteToPriority(ConstBytes frame, const base::AddrPort&) override {
    return Write(frame, true);
  }
  bool BatchesWrites() const override { return batches_; }

  int FramesOnLoan() const {
    std::lock_guard lock(drainMu_);
    return lent_;
  }

 private:
  const bool batches_;
  mutable std::mutex drainMu_;
  int drains_ = 0;
  int lent_ = 0;
};

// Two ends joined crosswise.
template <typename Conn = MemoryConn, typename... Args>
std::pair<std::shared_ptr<Conn>, std::shared_ptr<Conn>> NewLink(Args... args) {
  auto a = std::make_shared<Conn>(kClientAddr, args...);
  auto b = std::make_shared<Conn>(kPeerAddr, args...);
  a->ConnectTo(b);
  b->ConnectTo(a);
  return {a, b};
}

inline protocol::Key RandomKey() {
  std::uint8_t bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  protocol::Key key{std::span<const std::uint8_t, 32>(bytes)};
  sodium_memzero(bytes, sizeof bytes);
  return key;
}

// A manual clock on which steady and wall time move together with Advance,
// while StepWall moves the wall time alone, as setting the system's time does.
class SteppingClock final : public base::Clock {
 public:
  base::SteadyTime Now() const override { return manual_.Now(); }
  base::WallTime WallNow() const override {
    return manual_.WallNow() + std::chrono::duration_cast<base::WallTime::duration>(step_.load());
  }
  void Advance(std::chrono::nanoseconds by) { manual_.Advance(by); }
  void StepWall(std::chrono::nanoseconds by) { step_.store(step_.load() + by); }

 private:
  base::ManualClock manual_;
  std::atomic<std::chrono::nanoseconds> step_{};
};

inline constexpr std::uint64_t kSessionID = 0x1122334455667788;
inline constexpr protocol::MagicBytes kFrameMagic = {0x5A, 0xC3};

// A client tunnel over one end of a link and the server's session at the
// other end, which the test drives by hand.
template <typename Conn = MemoryConn>
struct TunnelOverLink {
  template <typename... Args>
  explicit TunnelOverLink(Args... args) {
    auto [a, b] = NewLink<Conn>(args...);
    clientConn = a;
    peerConn = b;
    protocol::Key c2s = RandomKey(), s2c = RandomKey();
    peer = std::make_unique<protocol::Session>(kSessionID, c2s, s2c, kFrameMagic, protocol::Role::Server);
    tunnel = std::make_shared<Tunnel>(
        std::make_unique<protocol::Session>(kSessionID, c2s, s2c, kFrameMagic, protocol::Role::Client), a,
        kPeerAddr, clock.get());
  }

  // A frame of the server's session, as the peer would send it.
  base::Bytes PeerFrame(ConstBytes payload) { return peer->Pack(payload).value(); }
  void PeerSend(ConstBytes payload) { clientConn->Deliver(PeerFrame(payload)); }
  // The next payload the client sent, as the peer opens it.
  base::Result<base::Bytes> PeerReceive() {
    std::vector<std::uint8_t> buffer(131072);
    if (base::Error err = peerConn->SetReadDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(5))) {
      return base::Fail(err);
    }
    auto read = peerConn->ReadFrom(buffer);
    if (!read) return base::Fail(read.error());
    auto opened = peer->Unpack(ConstBytes(buffer.data(), read->n));
    if (!opened) return base::Fail(opened.error());
    return std::move(opened->Payload);
  }

  // The tunnel's; shared, so that a test can keep it for a tunnel that
  // outlives the link.
  std::shared_ptr<SteppingClock> clock = std::make_shared<SteppingClock>();
  std::shared_ptr<Conn> clientConn;
  std::shared_ptr<Conn> peerConn;
  std::unique_ptr<protocol::Session> peer;
  std::shared_ptr<Tunnel> tunnel;
};

using base::testsupport::LogCapture;

}  // namespace tamrel::transport::testlink
