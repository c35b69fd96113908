#include "testpeers/quic_listener.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/context.h"
#include "transport/conn/errors.h"
#include "transport/conn/udp.h"

namespace tamrel::testpeers {

namespace {

constexpr const char* kALPN = "h3";

base::Result<std::string> ReadPEMFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Fail(base::Errorf("tamrel/testing: read {}: {}", path, std::strerror(errno)));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

base::Result<PemCertificate> CertificateFor(const QuicListenerOptions& options) {
  if (options.certFile.empty() && options.keyFile.empty()) return MakeSelfSignedCertificate(options.certificateName);
  auto cert = ReadPEMFile(options.certFile);
  if (!cert) return base::Fail(cert.error());
  auto key = ReadPEMFile(options.keyFile);
  if (!key) return base::Fail(key.error());
  return PemCertificate{.certPem = std::move(*cert), .keyPem = std::move(*key)};
}

}  // namespace

base::Result<std::unique_ptr<QuicListener>> QuicListener::Listen(const base::AddrPort& local,
                                                                 QuicListenerOptions options) {
  auto cert = CertificateFor(options);
  if (!cert) return base::Fail(cert.error());
  auto udp = transport::ListenUDP(local);
  if (!udp) return base::Fail(udp.error());
  transport::RaiseQUICSocketBuffers(**udp);
  std::unique_ptr<QuicListener> listener(new QuicListener(std::move(options), std::move(*cert)));
  QuicListener* self = listener.get();
  auto loop = std::make_shared<transport::QuicLoop>(
      std::move(*udp),
      [self](transport::ConstBytes datagram, const base::AddrPort& from) { return self->OnNewPeer(datagram, from); });
  std::lock_guard lock(listener->mu_);
  listener->addr_ = loop->LocalAddr();
  listener->loop_ = std::move(loop);
  return listener;
}

QuicListener::QuicListener(QuicListenerOptions options, PemCertificate cert)
    : options_(std::move(options)), cert_(std::move(cert)) {}

QuicListener::~QuicListener() { Close(); }

std::shared_ptr<transport::QuicSession> QuicListener::OnNewPeer(transport::ConstBytes datagram,
                                                                const base::AddrPort& from) {
  std::lock_guard lock(mu_);
  if (closed_ || !loop_) return nullptr;
  transport::QuicServerTLS tls{cert_.certPem, cert_.keyPem, {kALPN}};
  transport::QuicTransportSettings settings{transport::quicIdleTimeout, options_.maxStreams};
  auto engine =
      transport::QuicEngine::NewServer(tls, settings, datagram, addr_, from, std::chrono::steady_clock::now());
  // Whatever cannot start a connection is dropped, as a server does.
  if (!engine) return nullptr;
  auto sess = std::make_shared<transport::QuicSession>(std::move(*engine), loop_->SendTo(from), loop_->Waker());
  pending_.push_back({sess, from});
  all_.push_back(sess);
  arrived_.notify_all();
  return sess;
}

base::Result<CarrierListener::Handshake> QuicListener::NextArrival(base::SteadyTime deadline) {
  std::unique_lock lock(mu_);
  auto ready = [this] { return closed_ || !pending_.empty(); };
  if (deadline == transport::kNoDeadline) {
    arrived_.wait(lock, ready);
  } else if (!arrived_.wait_until(lock, deadline, ready)) {
    return base::Fail(transport::ErrIOTimeout);
  }
  if (closed_) return base::Fail(transport::ErrClosed);
  Pending next = pending_.front();
  pending_.pop_front();
  return Handshake([this, next](base::SteadyTime deadline) { return openedStream(next, deadline); });
}

base::Result<std::unique_ptr<transport::StreamConn>> QuicListener::openedStream(const Pending& next,
                                                                                base::SteadyTime deadline) {
  base::Error err = next.sess->WaitStream(deadline);
  if (base::Is(err, base::ErrDeadlineExceeded)) {
    std::lock_guard lock(mu_);
    pending_.push_front(next);
    return base::Fail(transport::ErrIOTimeout);
  }
  // A client that went away before opening its stream is passed over.
  if (err) return base::Fail(err);
  std::weak_ptr<transport::QuicLoop> loop;
  {
    std::lock_guard lock(mu_);
    loop = loop_;
  }
  auto teardown = [sess = next.sess, loop, peer = next.peer] {
    sess->CloseConnection(0, "");
    if (auto l = loop.lock()) l->Remove(peer, sess.get());
  };
  return std::make_unique<transport::QUICStreamConn>(next.sess, addr_, next.peer, std::move(teardown));
}

std::vector<std::shared_ptr<transport::QuicSession>> QuicListener::Connections() {
  std::lock_guard lock(mu_);
  return all_;
}

void QuicListener::StopArrivals() {
  std::vector<std::shared_ptr<transport::QuicSession>> sessions;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    sessions = all_;
    arrived_.notify_all();
  }
  for (auto& sess : sessions) sess->CloseConnection(0, "");
}

void QuicListener::AfterThreadsJoined() {
  std::shared_ptr<transport::QuicLoop> loop;
  {
    std::lock_guard lock(mu_);
    loop = std::move(loop_);
  }
  if (loop) loop->Stop();
}

}  // namespace tamrel::testpeers
