// The tunnel server for tests: answers hellos under a PSK, opens the clients'
// frames and either echoes every payload or bridges payloads to a packet
// device. It serves any packet connection — a UDP socket, or the packet view
// of an accepted stream — so carrier listeners can be put in front of it.
// Knobs let a test make it slow to answer, send traffic before the reply,
// assign a virtual IP after it, or stop answering. Identity messages are
// recorded for the test, never echoed nor written to the device.
// Like the real tunnel server, it keeps one session per stream connection:
// a further hello there starts a new session, and what it sends on that
// connection from then on goes under the new one.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "base/encoding.h"
#include "base/error.h"
#include "base/netip.h"
#include "protocol/session.h"
#include "testpeers/control_messages.h"
#include "testpeers/protocol/server_handshaker.h"
#include "transport/conn/conn.h"
#include "transport/conn/udp.h"
#include "tun/device.h"

namespace tamrel::testpeers {

struct TunnelServerOptions {
  base::Bytes psk{};
  // The first hello answered: 3 ignores two hellos and answers the third.
  int answerHello = 1;
  // How long each answered hello waits before the server answers, as over a
  // long or congested path. The connection is not read meanwhile.
  std::chrono::nanoseconds replyDelay{};
  // Datagrams to send the client right before the reply, given the session
  // the reply establishes (so a test can put its frames among them).
  std::function<std::vector<base::Bytes>(protocol::Session& session)> before_reply{};
  // An IPv4 address to assign in IP configuration messages right after each
  // reply, sent virtualIPSends times (repeats are what a client's pump must
  // keep off its device). None sends no configuration.
  std::optional<base::Addr> virtualIP{};
  int virtualIPSends = 1;
  // Answers nothing the client sends: no heartbeat is answered and, without
  // a device, no payload echoed. What the device gives still goes out.
  // SetEchoMuted changes it while the server runs.
  bool muteEchoes = false;
  // Without a device every payload (heartbeats included) is echoed. With one,
  // non-empty payloads are written to it, heartbeats are answered, and what
  // the device gives goes to the client heard from last. Stop closes it.
  std::shared_ptr<tun::Device> device{};
};

class TunnelServer {
 public:
  static base::Result<std::unique_ptr<TunnelServer>> Start(TunnelServerOptions options);
  ~TunnelServer();  // Stop

  // Serves conn on a thread of its own until it fails or the server stops
  // (which closes it).
  void Serve(std::shared_ptr<transport::PacketConn> conn);
  // Closes every served connection and the device, and joins all threads.
  void Stop();

  // To the client heard from last; fails when there is none yet.
  base::Error SendPayload(transport::ConstBytes payload);

  void SetEchoMuted(bool muted) { echoMuted_.store(muted); }

  int HellosSeen() const { return hellos_.load(); }
  // Every payload opened, identity messages included.
  std::uint64_t PayloadsReceived() const { return payloads_.load(); }
  // The identity messages received, in the order they came.
  std::vector<IdentityMessage> Identities() const;

 private:
  // A client: where its frames go and its session.
  struct Peer {
    std::shared_ptr<transport::PacketConn> conn;
    base::AddrPort remote;
    std::shared_ptr<protocol::Session> session;
  };

  // Echoes gathered for one peer, sealed and sent together.
  struct EchoBatch {
    Peer peer;
    std::vector<transport::ConstBytes> payloads;
    std::vector<std::vector<std::uint8_t>> frames;
    std::vector<transport::ConstBytes> frameViews;
  };

  // What one serving thread reuses from frame to frame.
  struct Scratch {
    std::vector<std::uint8_t> plaintext;
    std::vector<transport::ConstBytes> run;
    std::vector<protocol::UnpackResult> opened;  // kept from batch to batch
    EchoBatch echoes;
  };

  TunnelServer(TunnelServerOptions options, testpeers::ServerHandshaker handshaker);
  void ServeLoop(const std::shared_ptr<transport::PacketConn>& conn);
  // A UDP socket is read and answered many datagrams per system call.
  void ServeDatagrams(const std::shared_ptr<transport::PacketConn>& conn, transport::UDPConn& udp);
  // The datagrams of one read, in the order they came.
  void OnDatagrams(const std::shared_ptr<transport::PacketConn>& conn,
                   std::span<const transport::BatchedDatagram> datagrams, Scratch& scratch);
  void OnHello(const std::shared_ptr<transport::PacketConn>& conn, const base::AddrPort& from,
               transport::ConstBytes hello);
  // Consecutive frames that name session id, opened as one batch.
  void OnFrames(const std::shared_ptr<transport::PacketConn>& conn, std::uint64_t id,
                std::span<const transport::BatchedDatagram> frames, Scratch& scratch);
  // What an opened payload asks for; an echo joins scratch's batch.
  void OnPayload(const std::shared_ptr<transport::PacketConn>& conn, const base::AddrPort& from, std::uint64_t id,
                 std::uint64_t answering, Peer& peer, transport::ConstBytes payload, Scratch& scratch);
  // Seals and sends the gathered echoes, many to a system call on a UDP socket.
  void FlushEchoes(EchoBatch& echoes);
  void DeviceLoop(std::stop_token stop);
  // Seals payload into frame (the caller's buffer) and sends it.
  base::Error SendTo(const Peer& peer, transport::ConstBytes payload, std::vector<std::uint8_t>& frame);
  base::Result<Peer> LatestPeer() const;

  const TunnelServerOptions options_;
  const testpeers::ServerHandshaker handshaker_;
  std::atomic<int> hellos_{0};
  std::atomic<std::uint64_t> payloads_{0};
  std::atomic<bool> echoMuted_;

  mutable std::mutex mu_;
  std::map<std::uint64_t, Peer> peers_;  // by session ID
  // The session of the last hello on each stream connection.
  std::map<const transport::PacketConn*, std::uint64_t> streamSessions_;
  std::condition_variable stopping_;  // notified under mu_ once stopped_ is set
  std::atomic<std::uint64_t> latest_{0};  // session heard from last; written under mu_
  std::uint64_t nextSessionId_;
  std::vector<IdentityMessage> identities_;
  std::vector<std::shared_ptr<transport::PacketConn>> conns_;
  std::vector<std::jthread> threads_;
  bool stopped_ = false;
};

}  // namespace tamrel::testpeers
