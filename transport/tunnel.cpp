#include "transport/tunnel.h"

#include <mutex>

#include "base/log.h"
#include "protocol/errors.h"
#include "protocol/frame.h"
#include "transport/ip_packet.h"
#include "transport/stray_log.h"
#include "transport/conn/frame_drainer.h"
#include "transport/conn/stream_carriage.h"
#include "tun/ip_header.h"

namespace tamrel::transport {

namespace {

constexpr std::uint64_t kSpoofLogFirst = 8;
constexpr std::uint64_t kSpoofLogEvery = 128;
// Up to four frames are opened one by one; more go to the parallel batch.
constexpr std::size_t kInlineOpenMax = 4;

std::optional<StrayKind> StrayKindOf(const base::Error& err, bool datagram) {
  if (base::Is(err, protocol::ErrReplay)) return StrayKind::kReplay;
  if (base::Is(err, protocol::ErrInvalidMagic)) return StrayKind::kMagic;
  if (base::Is(err, protocol::ErrShortFrame)) return StrayKind::kShort;
  // Anyone who can reach the UDP port can send a datagram with our magic;
  // letting it end the read would let them tear the session down at will.
  if (datagram && (base::Is(err, protocol::ErrAuthFailed) || base::Is(err, protocol::ErrMalformed))) {
    return StrayKind::kForged;
  }
  return std::nullopt;
}

protocol::UnpackResult Delivered(std::uint64_t sessionId, base::Bytes payload) {
  protocol::UnpackResult r;
  r.SessionID = sessionId;
  r.Payload = std::move(payload);
  return r;
}

}  // namespace

Tunnel::Tunnel(std::unique_ptr<protocol::Session> session, std::shared_ptr<PacketConn> conn, base::AddrPort remote,
               const base::Clock* clock)
    : session_(std::move(session)), clock_(clock), route_(MakeRoute(std::move(conn), std::move(remote))) {}

Tunnel::Route Tunnel::MakeRoute(std::shared_ptr<PacketConn> conn, base::AddrPort remote) {
  auto* carriage = dynamic_cast<StreamCarriage*>(conn.get());
  auto* drainer = dynamic_cast<FrameDrainer*>(conn.get());
  return Route{std::move(conn), std::move(remote), carriage, drainer};
}

base::WallTime Tunnel::WallTimeOf(base::SteadyTime at) const {
  if (at == base::SteadyTime{}) return {};
  return clock_->WallNow() - std::chrono::duration_cast<base::WallTime::duration>(clock_->Now() - at);
}

Tunnel::Route Tunnel::CurrentRoute() const {
  std::shared_lock lock(mu_);
  return route_;
}

const Tunnel::Route& Tunnel::ReaderRoute() {
  // Rebind replaces the route before it counts, so a count seen here comes
  // with a route at least that new.
  const std::uint64_t gen = rebindGen_.load(std::memory_order_acquire);
  if (readRoute_.conn == nullptr || gen != readRouteGen_) {
    readRoute_ = CurrentRoute();
    readRouteGen_ = gen;
  }
  return readRoute_;
}

void Tunnel::Rebind(std::shared_ptr<PacketConn> conn, base::AddrPort remote) {
  Route route = MakeRoute(std::move(conn), std::move(remote));
  std::unique_lock lock(mu_);
  route_ = std::move(route);
  rebindGen_.fetch_add(1);
}

base::Error Tunnel::WriteFrame(const Route& route, ConstBytes frame, bool priority) {
  if (route.carriage == nullptr || !route.carriage->BatchesWrites()) {
    // The connection's deadlines run on the real steady clock.
    base::IgnoreError(route.conn->SetWriteDeadline(std::chrono::steady_clock::now() + sendWriteTimeout),
                      "a failure here shows up in the write itself");
  }
  auto written = priority && route.carriage != nullptr ? route.carriage->WriteToPriority(frame, route.remote)
                                                       : route.conn->WriteTo(frame, route.remote);
  if (!written) return written.error();
  lastOut_.store(clock_->Now());
  return {};
}

base::Error Tunnel::SealAndWrite(ConstBytes payload, bool priority) {
  // Several threads send at once, so each seals into a buffer of its own;
  // the connection is done with the frame when its write returns.
  thread_local std::vector<std::uint8_t> frame;
  if (base::Error err = session_->PackInto(payload, frame)) return err;
  return WriteFrame(CurrentRoute(), frame, priority);
}

base::Error Tunnel::Send(ConstBytes payload) { return SealAndWrite(payload, false); }

base::Error Tunnel::SendHeartbeat() { return SealAndWrite({}, true); }

base::Error Tunnel::SendBatch(const tun::PacketBatch& packets) {
  if (packets.Empty()) return {};
  if (packets.Size() == 1) return Send(packets[0]);
  bool all_fit = true;
  for (std::size_t i = 0; i < packets.Size(); ++i) all_fit = all_fit && packets[i].size() <= protocol::MaxPayload;
  if (!all_fit) {
    for (std::size_t i = 0; i < packets.Size(); ++i) {
      if (base::Error err = Send(packets[i])) return err;
    }
    return {};
  }
  // Per thread, like the frame buffer of SealAndWrite, and kept between
  // batches.
  thread_local std::vector<ConstBytes> views;
  views.clear();
  for (std::size_t i = 0; i < packets.Size(); ++i) views.push_back(packets[i]);
  thread_local std::vector<base::Bytes> frames;
  if (base::Error err = session_->PackBatchInto(views, frames)) return err;
  for (const base::Bytes& frame : frames) {
    if (base::Error err = WriteFrame(CurrentRoute(), frame, false)) return err;
  }
  return {};
}

bool Tunnel::DropIfStray(const base::Error& err, bool datagram) {
  if (!err) return false;
  auto kind = StrayKindOf(err, datagram);
  if (!kind) return false;
  ProcessStrayDrops().Drop(*kind);
  return true;
}

base::Result<std::optional<protocol::UnpackResult>> Tunnel::ReceiveStep(MutableBytes buffer) {
  const Route& route = ReaderRoute();
  auto read = route.conn->ReadFrom(buffer);
  if (!read) return base::Fail(read.error());
  ConstBytes first(buffer.data(), read->n);
  const bool datagram = route.carriage == nullptr;

  std::vector<base::Bytes> drained;
  if (route.drainer != nullptr) drained = route.drainer->DrainFrames(maxBatchFrames - 1);
  if (drained.empty()) {
    protocol::UnpackResult r = OpenOne(first);
    if (DropIfStray(r.Err, datagram)) return std::nullopt;
    return r;
  }

  std::vector<protocol::UnpackResult>& results = stepResults_;
  results.clear();
  if (drained.size() + 1 <= kInlineOpenMax) {
    results.push_back(OpenOne(first));
    for (const base::Bytes& frame : drained) results.push_back(OpenOne(frame));
  } else {
    stepFrames_.assign(1, first);
    stepFrames_.insert(stepFrames_.end(), drained.begin(), drained.end());
    session_->UnpackBatchInto(stepFrames_, results);
  }
  route.drainer->RecycleFrames(drained);
  for (std::size_t i = 1; i < results.size(); ++i) rdQ_.push_back({std::move(results[i]), datagram});
  if (DropIfStray(results.front().Err, datagram)) return std::nullopt;
  return std::move(results.front());
}

void Tunnel::QueueEarlyFrames(const std::vector<base::Bytes>& datagrams) {
  for (const base::Bytes& datagram : datagrams) {
    protocol::UnpackResult r = OpenOne(datagram);
    if (!r.Err) rdQ_.push_back({std::move(r)});
  }
}

protocol::UnpackResult Tunnel::OpenOne(ConstBytes frame) {
  auto opened = session_->UnpackInto(frame, plaintext_);
  if (!opened) {
    protocol::UnpackResult r;
    r.Err = opened.error();
    return r;
  }
  return Delivered(opened->SessionID, base::Bytes(opened->Payload.begin(), opened->Payload.end()));
}

base::Result<TunnelPayload> Tunnel::Deliver(protocol::UnpackResult r) {
  if (r.Err) return base::Fail(r.Err);
  const base::SteadyTime now = clock_->Now();
  lastIn_.store(now);
  if (r.Payload.empty()) {
    peerEcho_.store(true);
    lastEcho_.store(now);
  }
  return TunnelPayload{std::move(r.Payload), r.SessionID};
}

base::Result<TunnelPayload> Tunnel::ReadPayload(MutableBytes buffer) {
  while (true) {
    if (!rdQ_.empty()) {
      QueuedResult queued = std::move(rdQ_.front());
      rdQ_.pop_front();
      if (DropIfStray(queued.result.Err, queued.datagram)) continue;
      return Deliver(std::move(queued.result));
    }
    auto step = ReceiveStep(buffer);
    if (!step) return base::Fail(step.error());
    if (*step) return Deliver(std::move(**step));
  }
}

base::Error Tunnel::ReadProbeEvidence() {
  std::vector<std::uint8_t> buffer(probeReadBufferSize);
  while (true) {
    auto read = ReadPayload(buffer);
    if (!read) return read.error();
    if (read->payload.empty()) return {};
    if (parseIPPacket(read->payload)) {
      rdQ_.push_front({Delivered(read->sessionId, std::move(read->payload))});
      return {};
    }
  }
}

void Tunnel::auditSource(ConstBytes packet) {
  if (!spoofGuard_.IsValid()) return;
  auto ip = tun::ReadIPHeader(packet);
  if (!ip) return;
  const base::Addr source = ip->Source();
  if (source == spoofGuard_) return;
  std::uint64_t n = spoofRisk_.fetch_add(1) + 1;
  if (n <= kSpoofLogFirst || n % kSpoofLogEvery == 0) {
    base::Logf("tamrel/transport: 上行包源地址 {} ≠ 虚 IP {}（累计 {}；节点侧将反欺骗丢弃，核对存量绑定流/封装路径）",
               source.String(), spoofGuard_.String(), n);
  }
}

}  // namespace tamrel::transport
