// The QUIC test peer: a server on a loopback UDP socket that speaks the QUIC
// carrier's protocol (ALPN "h3", a self-signed certificate) and hands the
// client's stream on, to a test or as cells to the test tunnel server. It can
// refuse the client every stream, and shows how each client closed.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/netip.h"
#include "testpeers/quic_cert.h"
#include "testpeers/tunnel_server.h"
#include "transport/quic/quic_conn.h"
#include "transport/quic/quic_loop.h"
#include "transport/quic/quic_session.h"

namespace tamrel::testpeers {

struct QuicListenerOptions {
  // The name of the self-signed certificate (clients do not check it).
  std::string certificateName = "quic-peer.invalid";
  // Bidirectional streams a client may open; 0 refuses every stream.
  std::uint64_t maxStreams = 1;
};

class QuicListener {
 public:
  static base::Result<std::unique_ptr<QuicListener>> Listen(const base::AddrPort& local,
                                                            QuicListenerOptions options = {});
  ~QuicListener();  // Close

  // The next connection whose client opened its stream, as the server's end
  // of that stream; ErrIOTimeout past deadline, ErrClosed after Close.
  base::Result<std::unique_ptr<transport::StreamConn>> Accept(base::SteadyTime deadline = {});
  // Every connection so far, oldest first, streams opened or not.
  std::vector<std::shared_ptr<transport::QuicSession>> Connections();
  // Accepts on a thread of its own and serves every stream as cells.
  void ServeTunnel(TunnelServer& server);
  base::AddrPort Addr() const;
  void Close();

 private:
  QuicListener(QuicListenerOptions options, PemCertificate cert);
  std::shared_ptr<transport::QuicSession> OnNewPeer(transport::ConstBytes datagram, const base::AddrPort& from);

  const QuicListenerOptions options_;
  const PemCertificate cert_;
  std::shared_ptr<transport::QuicLoop> loop_;
  base::AddrPort addr_;

  std::mutex mu_;
  std::condition_variable arrived_;
  struct Pending {
    std::shared_ptr<transport::QuicSession> sess;
    base::AddrPort peer;
  };
  std::deque<Pending> pending_;
  std::vector<std::shared_ptr<transport::QuicSession>> all_;
  bool closed_ = false;
  std::jthread serverThread_;
};

}  // namespace tamrel::testpeers
