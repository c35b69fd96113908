// The QUIC test peer: a server on a loopback UDP socket that speaks the QUIC
// carrier's protocol (ALPN "h3", a self-signed certificate unless given one)
// and hands on the client's stream. It can refuse the client every stream,
// and shows how each client closed.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/netip.h"
#include "testpeers/carrier_listener.h"
#include "testpeers/quic_cert.h"
#include "transport/quic/quic_conn.h"
#include "transport/quic/quic_loop.h"
#include "transport/quic/quic_session.h"

namespace tamrel::testpeers {

struct QuicListenerOptions {
  // The name of the self-signed certificate (clients do not check it).
  std::string certificateName = "quic-peer.invalid";
  // PEM files of a certificate and its key to present instead; both or
  // neither.
  std::string certFile{};
  std::string keyFile{};
  // Bidirectional streams a client may open; 0 refuses every stream.
  std::uint64_t maxStreams = 1;
};

class QuicListener final : public CarrierListener {
 public:
  static base::Result<std::unique_ptr<QuicListener>> Listen(const base::AddrPort& local,
                                                            QuicListenerOptions options = {});
  ~QuicListener() override;  // Close

  // Every connection so far, oldest first, streams opened or not.
  std::vector<std::shared_ptr<transport::QuicSession>> Connections();
  base::AddrPort Addr() const override { return addr_; }

 private:
  struct Pending {
    std::shared_ptr<transport::QuicSession> sess;
    base::AddrPort peer;
  };

  QuicListener(QuicListenerOptions options, PemCertificate cert);
  std::shared_ptr<transport::QuicSession> OnNewPeer(transport::ConstBytes datagram, const base::AddrPort& from);
  // A connection made by a client's first packet; what is left is waiting
  // for the client to open its stream (it does so with its first bytes),
  // until the deadline given. A client that has not by then stays next in
  // line.
  base::Result<Handshake> NextArrival(base::SteadyTime deadline) override;
  base::Result<std::unique_ptr<transport::StreamConn>> openedStream(const Pending& next, base::SteadyTime deadline);
  // Closing every connection also wakes a handshake waiting for a stream.
  void StopArrivals() override;
  void AfterThreadsJoined() override;

  const QuicListenerOptions options_;
  const PemCertificate cert_;
  std::shared_ptr<transport::QuicLoop> loop_;
  base::AddrPort addr_;

  std::mutex mu_;
  std::condition_variable arrived_;
  std::deque<Pending> pending_;
  std::vector<std::shared_ptr<transport::QuicSession>> all_;
  bool closed_ = false;
};

}  // namespace tamrel::testpeers
