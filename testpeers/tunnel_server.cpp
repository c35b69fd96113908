#include "testpeers/tunnel_server.h"

#include <array>
#include <random>

#include "base/bytes.h"
#include "transport/conn/errors.h"
#include "transport/conn/stream_carriage.h"

namespace tamrel::testpeers {

namespace {

// Big enough for any datagram and for the largest frame of a stream carrier.
constexpr std::size_t kReadBufferSize = 131072;
// Frame magic (2) and session ID (8) lead every data frame.
constexpr std::size_t kFrameIDEnd = 10;
// Holds any UDP datagram.
constexpr std::size_t kMaxDatagram = 65536;

transport::ConstBytes Received(const transport::BatchedDatagram& datagram) {
  return datagram.buffer.first(datagram.n);
}

const base::Error ErrNoClient = base::NewError("tamrel/testing: no client yet");
const base::Error ErrVirtualIPNotV4 = base::NewError("tamrel/testing: the virtual IP must be an IPv4 address");

}  // namespace

base::Result<std::unique_ptr<TunnelServer>> TunnelServer::Start(TunnelServerOptions options) {
  if (options.virtualIP && !options.virtualIP->Is4()) return base::Fail(ErrVirtualIPNotV4);
  auto handshaker = testpeers::NewServerHandshaker(options.psk);
  if (!handshaker) return base::Fail(handshaker.error());
  std::unique_ptr<TunnelServer> server(new TunnelServer(std::move(options), std::move(*handshaker)));
  if (server->options_.device) {
    std::lock_guard lock(server->mu_);
    server->threads_.emplace_back([s = server.get()](std::stop_token stop) { s->DeviceLoop(stop); });
  }
  return server;
}

TunnelServer::TunnelServer(TunnelServerOptions options, testpeers::ServerHandshaker handshaker)
    : options_(std::move(options)), handshaker_(std::move(handshaker)), echoMuted_(options_.muteEchoes) {
  std::random_device random;
  nextSessionId_ = (std::uint64_t{random()} << 32) | random();
}

TunnelServer::~TunnelServer() { Stop(); }

void TunnelServer::Serve(std::shared_ptr<transport::PacketConn> conn) {
  std::lock_guard lock(mu_);
  if (stopped_) {
    base::IgnoreError(conn->Close(), "refused: the server has stopped");
    return;
  }
  conns_.push_back(conn);
  threads_.emplace_back([this, conn] { ServeLoop(conn); });
}

void TunnelServer::Stop() {
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    stopping_.notify_all();
    for (auto& conn : conns_) base::IgnoreError(conn->Close(), "stopping; a connection that failed is closed already");
    threads = std::move(threads_);
  }
  if (options_.device) base::IgnoreError(options_.device->Close(), "stopping; the device is done with either way");
  for (std::jthread& thread : threads) {
    thread.request_stop();
    thread.join();
  }
}

void TunnelServer::ServeLoop(const std::shared_ptr<transport::PacketConn>& conn) {
  if (auto* udp = dynamic_cast<transport::UDPConn*>(conn.get())) return ServeDatagrams(conn, *udp);
  std::vector<std::uint8_t> buffer(kReadBufferSize);
  transport::BatchedDatagram datagram;
  datagram.buffer = buffer;
  Scratch scratch;
  while (true) {
    auto read = conn->ReadFrom(buffer);
    if (!read) {
      if (transport::IsTimeout(read.error())) continue;
      return;
    }
    datagram.n = read->n;
    datagram.from = read->from;
    OnDatagrams(conn, {&datagram, 1}, scratch);
  }
}

void TunnelServer::ServeDatagrams(const std::shared_ptr<transport::PacketConn>& conn, transport::UDPConn& udp) {
  // Left uninitialised: a datagram only touches the pages it fills.
  auto storage = std::make_unique_for_overwrite<std::uint8_t[]>(transport::udpBatchMax * kMaxDatagram);
  std::array<transport::BatchedDatagram, transport::udpBatchMax> datagrams;
  for (std::size_t i = 0; i < datagrams.size(); ++i) {
    datagrams[i].buffer = {storage.get() + i * kMaxDatagram, kMaxDatagram};
  }
  Scratch scratch;
  while (true) {
    auto read = udp.ReadBatchFrom(datagrams);
    if (!read) {
      if (transport::IsTimeout(read.error())) continue;
      return;
    }
    OnDatagrams(conn, std::span(datagrams.data(), *read), scratch);
  }
}

void TunnelServer::OnDatagrams(const std::shared_ptr<transport::PacketConn>& conn,
                               std::span<const transport::BatchedDatagram> datagrams, Scratch& scratch) {
  const auto& magic = handshaker_.magics().Frame;
  auto sessionOf = [&](transport::ConstBytes frame) -> std::optional<std::uint64_t> {
    if (frame.size() < kFrameIDEnd || frame[0] != magic[0] || frame[1] != magic[1]) return std::nullopt;
    return base::Uint64(frame.data() + 2);
  };
  for (std::size_t i = 0; i < datagrams.size();) {
    const transport::ConstBytes datagram = Received(datagrams[i]);
    if (handshaker_.IsHello(datagram)) {
      OnHello(conn, datagrams[i].from, datagram);
      ++i;
      continue;
    }
    const std::optional<std::uint64_t> id = sessionOf(datagram);
    std::size_t end = i + 1;
    if (!id) {
      i = end;
      continue;
    }
    while (end < datagrams.size() && !handshaker_.IsHello(Received(datagrams[end])) &&
           sessionOf(Received(datagrams[end])) == id) {
      ++end;
    }
    OnFrames(conn, *id, datagrams.subspan(i, end - i), scratch);
    i = end;
  }
}

void TunnelServer::OnHello(const std::shared_ptr<transport::PacketConn>& conn, const base::AddrPort& from,
                           transport::ConstBytes hello) {
  if (hellos_.fetch_add(1) + 1 < options_.answerHello) return;
  std::uint64_t id;
  {
    std::unique_lock lock(mu_);
    if (stopping_.wait_for(lock, options_.replyDelay, [this] { return stopped_; })) return;
    id = nextSessionId_++;
  }
  auto accepted = handshaker_.Accept(hello, id);
  if (!accepted) return;
  Peer peer{conn, from, std::shared_ptr<protocol::Session>(std::move(accepted->Session))};
  if (options_.before_reply) {
    for (const base::Bytes& datagram : options_.before_reply(*peer.session)) {
      base::IgnoreError(conn->WriteTo(datagram, from), "a datagram lost shows in the test that asked for it");
    }
  }
  {
    std::lock_guard lock(mu_);
    peers_[id] = peer;
    latest_.store(id);
    if (dynamic_cast<transport::StreamCarriage*>(conn.get()) != nullptr) streamSessions_[conn.get()] = id;
  }
  base::IgnoreError(conn->WriteTo(accepted->Reply, from), "a client missing its reply sends its hello again");
  if (options_.virtualIP) {
    const base::Bytes config = IPConfigMessage(*options_.virtualIP);
    std::vector<std::uint8_t> frame;
    for (int i = 0; i < options_.virtualIPSends; ++i) {
      base::IgnoreError(SendTo(peer, config, frame), "a configuration lost shows as the client's wait failing");
    }
  }
}

void TunnelServer::OnFrames(const std::shared_ptr<transport::PacketConn>& conn, std::uint64_t id,
                            std::span<const transport::BatchedDatagram> frames, Scratch& scratch) {
  std::uint64_t answering = id;
  Peer peer;
  {
    std::lock_guard lock(mu_);
    auto it = peers_.find(id);
    if (it == peers_.end()) return;
    peer = it->second;
    if (auto current = streamSessions_.find(conn.get()); current != streamSessions_.end()) answering = current->second;
  }
  if (frames.size() == 1) {
    auto opened = peer.session->UnpackInto(Received(frames[0]), scratch.plaintext);
    if (opened) OnPayload(conn, frames[0].from, id, answering, peer, opened->Payload, scratch);
    FlushEchoes(scratch.echoes);
    return;
  }
  // The batch gives what opening each frame in turn would, so the replay
  // window sees the same order either way.
  scratch.run.clear();
  for (const transport::BatchedDatagram& frame : frames) scratch.run.push_back(Received(frame));
  peer.session->UnpackBatchInto(scratch.run, scratch.opened);
  for (std::size_t k = 0; k < scratch.opened.size(); ++k) {
    const protocol::UnpackResult& opened = scratch.opened[k];
    if (!opened.Err) OnPayload(conn, frames[k].from, id, answering, peer, opened.Payload, scratch);
  }
  // The echoes point into the opened payloads.
  FlushEchoes(scratch.echoes);
}

void TunnelServer::OnPayload(const std::shared_ptr<transport::PacketConn>& conn, const base::AddrPort& from,
                             std::uint64_t id, std::uint64_t answering, Peer& peer, transport::ConstBytes payload,
                             Scratch& scratch) {
  if (answering != id || peer.conn != conn || peer.remote != from || latest_.load() != answering) {
    // The client may have moved to another socket (a rebind).
    std::lock_guard lock(mu_);
    auto& known = peers_[answering];
    known.conn = conn;
    known.remote = from;
    peer = known;
    latest_.store(answering);
  }
  payloads_.fetch_add(1);
  if (auto identity = ParseIdentityMessage(payload)) {
    identity->sessionId = id;
    std::lock_guard lock(mu_);
    identities_.push_back(std::move(*identity));
    return;
  }
  if (options_.device && !payload.empty()) {
    base::IgnoreError(options_.device->Write(payload), "a packet the device refuses is lost, as on a real link");
    return;
  }
  if (echoMuted_.load()) return;
  EchoBatch& echoes = scratch.echoes;
  const bool samePeer =
      echoes.peer.conn == peer.conn && echoes.peer.remote == peer.remote && echoes.peer.session == peer.session;
  if (!samePeer) {
    FlushEchoes(echoes);
    echoes.peer = peer;
  }
  echoes.payloads.push_back(payload);
}

void TunnelServer::FlushEchoes(EchoBatch& echoes) {
  if (echoes.payloads.empty()) return;
  const Peer& peer = echoes.peer;
  auto* udp = dynamic_cast<transport::UDPConn*>(peer.conn.get());
  if (udp != nullptr && echoes.payloads.size() > 1) {
    if (base::Error err = peer.session->PackBatchInto(echoes.payloads, echoes.frames)) {
      base::IgnoreError(err, "an echo lost shows as a payload missing at the client");
    } else {
      echoes.frameViews.assign(echoes.frames.begin(), echoes.frames.end());
      base::IgnoreError(udp->WriteBatchTo(echoes.frameViews, peer.remote),
                        "an echo lost shows as a payload missing at the client");
    }
  } else {
    echoes.frames.resize(1);
    for (transport::ConstBytes payload : echoes.payloads) {
      base::IgnoreError(SendTo(peer, payload, echoes.frames[0]),
                        "an echo lost shows as a payload missing at the client");
    }
  }
  echoes.payloads.clear();
}

void TunnelServer::DeviceLoop(std::stop_token stop) {
  std::vector<std::uint8_t> buffer(kReadBufferSize);
  std::vector<std::uint8_t> frame;
  while (!stop.stop_requested()) {
    auto n = options_.device->Read(buffer);
    if (!n) return;
    auto peer = LatestPeer();
    if (peer) {
      base::IgnoreError(SendTo(*peer, transport::ConstBytes(buffer.data(), *n), frame),
                        "a packet lost shows as missing at the client");
    }
  }
}

base::Error TunnelServer::SendTo(const Peer& peer, transport::ConstBytes payload, std::vector<std::uint8_t>& frame) {
  if (base::Error err = peer.session->PackInto(payload, frame)) return err;
  auto written = peer.conn->WriteTo(frame, peer.remote);
  return written ? base::Error() : written.error();
}

base::Result<TunnelServer::Peer> TunnelServer::LatestPeer() const {
  std::lock_guard lock(mu_);
  auto it = peers_.find(latest_.load());
  if (it == peers_.end()) return base::Fail(ErrNoClient);
  return it->second;
}

std::vector<IdentityMessage> TunnelServer::Identities() const {
  std::lock_guard lock(mu_);
  return identities_;
}

base::Error TunnelServer::SendPayload(transport::ConstBytes payload) {
  auto peer = LatestPeer();
  if (!peer) return peer.error();
  std::vector<std::uint8_t> frame;
  return SendTo(*peer, payload, frame);
}

}  // namespace tamrel::testpeers
