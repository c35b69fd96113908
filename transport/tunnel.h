// The client's end of one established tunnel session over a packet
// connection: it seals payloads into frames and writes them, reads and opens
// frames (several per step where the connection has them ready), drops stray
// frames quietly, keeps the times of the last inbound payload, outbound frame
// and echo on its clock, counts what the pump moves, can move to another
// connection, and audits the source address of outgoing packets.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <vector>

#include "base/cache_line.h"
#include "base/clock.h"
#include "base/encoding.h"
#include "base/error.h"
#include "base/netip.h"
#include "protocol/session.h"
#include "transport/conn/conn.h"
#include "tun/packet_batch.h"

namespace tamrel::transport {

class FrameDrainer;
class StreamCarriage;

// Write deadline of one frame.
inline constexpr std::chrono::nanoseconds sendWriteTimeout = std::chrono::seconds(5);
// Frames handled per receive step.
inline constexpr std::size_t maxBatchFrames = 32;
// Buffer of ReadProbeEvidence; holds any frame.
inline constexpr std::size_t probeReadBufferSize = 131072;

struct TunnelPayload {
  base::Bytes payload;  // empty for an echo
  std::uint64_t sessionId = 0;
};

class Tunnel {
 public:
  // Made by Client::Handshake once the session is established. clock
  // stamps the times below and must outlive the tunnel.
  Tunnel(std::unique_ptr<protocol::Session> session, std::shared_ptr<PacketConn> conn, base::AddrPort remote,
         const base::Clock* clock = &base::RealClock());
  Tunnel(const Tunnel&) = delete;
  Tunnel& operator=(const Tunnel&) = delete;

  const protocol::Session& Session() const { return *session_; }

  // Send, SendBatch and SendHeartbeat may run on several threads at once;
  // every frame goes out in one WriteTo.
  base::Error Send(ConstBytes payload);
  // The packets in order; stops at the first failure. Packets too big for
  // one frame make it send one by one, so those before the big one still go
  // out.
  base::Error SendBatch(const tun::PacketBatch& packets);
  // An empty payload, ahead of queued traffic where the carrier queues.
  base::Error SendHeartbeat();

  // The next payload, dropping stray frames. buffer receives the first frame
  // of each receive step and must hold the longest frame the connection may
  // deliver. One caller at a time (ReadProbeEvidence included).
  base::Result<TunnelPayload> ReadPayload(MutableBytes buffer);
  // Waits until the peer has sent an echo or an IP packet; the IP packet is
  // kept for the next ReadPayload. Other payloads are skipped.
  base::Error ReadProbeEvidence();
  // When the last payload was delivered, the last echo came and the last
  // frame was written, on the steady clock: what liveness and rescue
  // decisions read, so that setting the system's time neither starts nor
  // holds off a rescue. The zero time when it never happened.
  base::SteadyTime LastInboundSteady() const { return lastIn_.load(); }
  base::SteadyTime LastEchoSteady() const { return lastEcho_.load(); }
  base::SteadyTime LastOutboundSteady() const { return lastOut_.load(); }
  // The same moments as wall times, for what is written or logged: the wall
  // clock as it stands now, less the steady time since.
  base::WallTime LastInbound() const { return WallTimeOf(lastIn_.load()); }
  base::WallTime LastEcho() const { return WallTimeOf(lastEcho_.load()); }
  base::WallTime LastOutbound() const { return WallTimeOf(lastOut_.load()); }
  bool PeerEchoSeen() const { return peerEcho_.load(); }

  // Frames go to conn and remote from now on; the old connection is left as
  // it is (its owner closes it).
  void Rebind(std::shared_ptr<PacketConn> conn, base::AddrPort remote);
  std::uint64_t RebindGen() const { return rebindGen_.load(); }

  // Kept by the pump: bytes written to the device and bytes read from it.
  std::uint64_t BytesIn() const { return bytesIn_.load(); }
  std::uint64_t BytesOut() const { return bytesOut_.load(); }
  void AddBytesIn(std::uint64_t n) { bytesIn_.fetch_add(n); }
  void AddBytesOut(std::uint64_t n) { bytesOut_.fetch_add(n); }

  // The virtual IP; set once, before the pump starts.
  void SetSpoofGuard(const base::Addr& addr) { spoofGuard_ = addr; }
  // Counts and logs (rate-limited) an outgoing packet whose source is not the
  // virtual IP; the packet is sent all the same.
  void auditSource(ConstBytes packet);

 private:
  struct Route {
    std::shared_ptr<PacketConn> conn;
    base::AddrPort remote;
    StreamCarriage* carriage = nullptr;  // conn as a stream carrier; none for datagrams
    FrameDrainer* drainer = nullptr;     // conn where it drains ready frames, of either kind
  };
  // A result opened ahead of its delivery, with the kind of carrier it came
  // over, which decides what counts as stray.
  struct QueuedResult {
    protocol::UnpackResult result;
    bool datagram = false;
  };
  static Route MakeRoute(std::shared_ptr<PacketConn> conn, base::AddrPort remote);
  Route CurrentRoute() const;
  // The reader's copy of the route, taken again only after a rebind, so a
  // steady stream of reads leaves the lock and the connection's reference
  // count to the senders instead of contending with them for each frame.
  const Route& ReaderRoute();
  // Seals payload into this thread's frame buffer and writes it.
  base::Error SealAndWrite(ConstBytes payload, bool priority);
  base::Error WriteFrame(const Route& route, ConstBytes frame, bool priority);
  // Opens one frame through the reader's plaintext buffer; the payload is
  // copied out into an allocation of its own.
  protocol::UnpackResult OpenOne(ConstBytes frame);
  // One ReadFrom (plus what a stream carrier already holds); gives the result
  // to deliver, or none when everything read was stray.
  base::Result<std::optional<protocol::UnpackResult>> ReceiveStep(MutableBytes buffer);
  // Counts and logs err when it marks a stray frame; gives whether it did.
  // From a datagram carrier, forged frames are stray too.
  static bool DropIfStray(const base::Error& err, bool datagram);
  base::Result<TunnelPayload> Deliver(protocol::UnpackResult r);
  // Queues the frames among datagrams that came before the handshake reply;
  // the rest is dropped without a word.
  void QueueEarlyFrames(const std::vector<base::Bytes>& datagrams);

  base::WallTime WallTimeOf(base::SteadyTime at) const;

  // The pump's two directions write their own fields for every packet, so
  // what both only read, the route's lock (which every send takes), the
  // senders' and the reader's fields sit on cache lines of their own: a line
  // written by one thread and read by the other would move between their
  // processors with each packet.
  const std::unique_ptr<protocol::Session> session_;
  const base::Clock* const clock_;
  std::atomic<std::uint64_t> rebindGen_{0};
  base::Addr spoofGuard_;

  alignas(base::kCacheLine) mutable std::shared_mutex mu_;  // over route_, held only to copy or replace it
  Route route_;

  alignas(base::kCacheLine) std::atomic<std::uint64_t> bytesOut_{0};
  std::atomic<base::SteadyTime> lastOut_{};
  std::atomic<std::uint64_t> spoofRisk_{0};

  alignas(base::kCacheLine) std::atomic<std::uint64_t> bytesIn_{0};
  std::atomic<base::SteadyTime> lastIn_{};
  std::atomic<base::SteadyTime> lastEcho_{};
  std::atomic<bool> peerEcho_{false};

  // Results opened ahead of their delivery: the rest of a receive step, and
  // frames that came before the handshake reply. Only the reader touches it.
  alignas(base::kCacheLine) std::deque<QueuedResult> rdQ_;
  // Where single frames are opened; the reader's, like rdQ_.
  std::vector<std::uint8_t> plaintext_;
  // The reader's too: a receive step's frames and results, kept between
  // steps like the sending side's batch buffers.
  std::vector<std::span<const std::uint8_t>> stepFrames_;
  std::vector<protocol::UnpackResult> stepResults_;
  // The reader's, like rdQ_: its route and the rebind count it was taken at.
  Route readRoute_;
  std::uint64_t readRouteGen_ = 0;

  friend class Client;  // hands over what came before the reply
};

}  // namespace tamrel::transport
