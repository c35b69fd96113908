#include "testpeers/quic_listener.h"

#include "base/context.h"
#include "transport/cells/cell_conn.h"
#include "transport/conn/errors.h"
#include "transport/conn/udp.h"

namespace tamrel::testpeers {

namespace {

constexpr const char* kALPN = "h3";

}  // namespace

base::Result<std::unique_ptr<QuicListener>> QuicListener::Listen(const base::AddrPort& local,
                                                                 QuicListenerOptions options) {
  auto cert = MakeSelfSignedCertificate(options.certificateName);
  if (!cert) return base::Fail(cert.error());
  auto udp = transport::ListenUDP(local);
  if (!udp) return base::Fail(udp.error());
  transport::RaiseQUICSocketBuffers(**udp);
  std::unique_ptr<QuicListener> listener(new QuicListener(std::move(options), std::move(*cert)));
  QuicListener* self = listener.get();
  auto loop = std::make_shared<transport::QuicLoop>(
      std::move(*udp), [self](transport::ConstBytes datagram, const base::AddrPort& from) {
        return self->OnNewPeer(datagram, from);
      });
  std::lock_guard lock(listener->mu_);
  listener->addr_ = loop->LocalAddr();
  listener->loop_ = std::move(loop);
  return listener;
}

QuicListener::QuicListener(QuicListenerOptions options, PemCertificate cert)
    : options_(std::move(options)), cert_(std::move(cert)) {}

QuicListener::~QuicListener() { Close(); }

base::AddrPort QuicListener::Addr() const { return addr_; }

std::shared_ptr<transport::QuicSession> QuicListener::OnNewPeer(transport::ConstBytes datagram,
                                                                const base::AddrPort& from) {
  std::lock_guard lock(mu_);
  if (closed_ || !loop_) return nullptr;
  transport::QuicServerTLS tls{cert_.certPem, cert_.keyPem, {kALPN}};
  transport::QuicTransportSettings settings{transport::quicIdleTimeout, options_.maxStreams};
  auto engine = transport::QuicEngine::NewServer(tls, settings, datagram, addr_, from,
                                                 std::chrono::steady_clock::now());
  // Whatever cannot start a connection is dropped, as a server does.
  if (!engine) return nullptr;
  auto sess = std::make_shared<transport::QuicSession>(std::move(*engine), loop_->SendTo(from), loop_->Waker());
  pending_.push_back({sess, from});
  all_.push_back(sess);
  arrived_.notify_all();
  return sess;
}

base::Result<std::unique_ptr<transport::StreamConn>> QuicListener::Accept(base::SteadyTime deadline) {
  for (;;) {
    Pending next;
    {
      std::unique_lock lock(mu_);
      auto ready = [this] { return closed_ || !pending_.empty(); };
      if (deadline == base::SteadyTime{}) {
        arrived_.wait(lock, ready);
      } else if (!arrived_.wait_until(lock, deadline, ready)) {
        return base::Fail(transport::ErrIOTimeout);
      }
      if (closed_) return base::Fail(transport::ErrClosed);
      next = pending_.front();
      pending_.pop_front();
    }
    base::Error err = next.sess->WaitStream(deadline);
    if (base::Is(err, base::ErrDeadlineExceeded)) {
      std::lock_guard lock(mu_);
      pending_.push_front(next);
      return base::Fail(transport::ErrIOTimeout);
    }
    // A client that went away before opening its stream is passed over.
    if (err) continue;
    std::weak_ptr<transport::QuicLoop> loop = loop_;
    auto sess = next.sess;
    auto peer = next.peer;
    auto teardown = [sess, loop, peer] {
      sess->CloseConnection(0, "");
      if (auto l = loop.lock()) l->Remove(peer, sess.get());
    };
    return std::make_unique<transport::QUICStreamConn>(sess, addr_, peer, std::move(teardown));
  }
}

std::vector<std::shared_ptr<transport::QuicSession>> QuicListener::Connections() {
  std::lock_guard lock(mu_);
  return all_;
}

void QuicListener::ServeTunnel(TunnelServer& server) {
  serverThread_ = std::jthread([this, &server] {
    for (;;) {
      auto stream = Accept();
      if (!stream) return;
      transport::CellOptions options;
      options.RecordShape = true;
      server.Serve(transport::NewCellConnWithOptions(std::move(*stream), options));
    }
  });
}

void QuicListener::Close() {
  std::vector<std::shared_ptr<transport::QuicSession>> sessions;
  std::shared_ptr<transport::QuicLoop> loop;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    sessions = all_;
    loop = loop_;
    arrived_.notify_all();
  }
  // Closing every connection also wakes an Accept waiting for a stream.
  for (auto& sess : sessions) sess->CloseConnection(0, "");
  if (serverThread_.joinable()) serverThread_.join();
  if (loop) loop->Stop();
}

}  // namespace tamrel::testpeers
