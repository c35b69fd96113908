#include "testpeers/stream_listener.h"

#include "transport/conn/errors.h"

namespace tamrel::testpeers {

base::Result<StreamListener::Parts> StreamListener::Open(const base::AddrPort& local,
                                                         const StreamListenerOptions& options) {
  Parts parts;
  if (options.tls) {
    auto made = TLSServerContext::Make(*options.tls);
    if (!made) return base::Fail(made.error());
    parts.tls = std::move(*made);
  }
  auto tcp = transport::ListenTCP(local);
  if (!tcp) return base::Fail(tcp.error());
  parts.tcp = std::move(*tcp);
  return parts;
}

base::Result<std::unique_ptr<StreamListener>> StreamListener::Listen(const base::AddrPort& local,
                                                                     StreamListenerOptions options) {
  auto parts = Open(local, options);
  if (!parts) return base::Fail(parts.error());
  return std::unique_ptr<StreamListener>(new StreamListener(std::move(*parts)));
}

StreamListener::StreamListener(Parts parts)
    : tcp_(std::move(parts.tcp)), tls_(std::move(parts.tls)), addr_(tcp_->Addr()) {}

StreamListener::~StreamListener() { Close(); }

base::Result<CarrierListener::Handshake> StreamListener::NextArrival(base::SteadyTime deadline) {
  if (base::Error err = tcp_->SetDeadline(deadline)) return base::Fail(err);
  auto conn = tcp_->Accept();
  if (!conn) return base::Fail(conn.error());
  return Handshake([this, conn = std::move(*conn)](base::SteadyTime) mutable { return secure(std::move(conn)); });
}

base::Result<std::unique_ptr<transport::StreamConn>> StreamListener::secure(
    std::unique_ptr<transport::TCPConn> conn) const {
  if (!tls_) return std::unique_ptr<transport::StreamConn>(std::move(conn));
  auto session = tls_->Wrap(std::move(conn));
  if (!session) return base::Fail(session.error());
  if (base::Error err = (*session)->SetDeadline(std::chrono::steady_clock::now() + streamListenerHandshakeTimeout)) {
    return base::Fail(err);
  }
  if (base::Error err = (*session)->Handshake()) return base::Fail(err);
  if (base::Error err = (*session)->SetDeadline(transport::kNoDeadline)) return base::Fail(err);
  return std::unique_ptr<transport::StreamConn>(std::move(*session));
}

void StreamListener::StopArrivals() {
  base::IgnoreError(tcp_->Close(), "stops the accepts either way; closing again only says ErrClosed");
}

}  // namespace tamrel::testpeers
