#include "testpeers/stream_listener.h"

#include "transport/conn/errors.h"

namespace tamrel::testpeers {

base::Result<std::unique_ptr<StreamListener>> StreamListener::Listen(const base::AddrPort& local,
                                                                     StreamListenerOptions options) {
  std::shared_ptr<TLSServerContext> tls;
  if (options.tls) {
    auto made = TLSServerContext::Make(*options.tls);
    if (!made) return base::Fail(made.error());
    tls = *made;
  }
  auto tcp = transport::ListenTCP(local);
  if (!tcp) return base::Fail(tcp.error());
  return std::unique_ptr<StreamListener>(new StreamListener(std::move(*tcp), std::move(tls)));
}

StreamListener::StreamListener(std::unique_ptr<transport::TCPListener> tcp, std::shared_ptr<TLSServerContext> tls)
    : tcp_(std::move(tcp)), tls_(std::move(tls)), addr_(tcp_->Addr()) {}

StreamListener::~StreamListener() { Close(); }

base::Result<std::unique_ptr<transport::StreamConn>> StreamListener::Accept(base::SteadyTime deadline) {
  tcp_->SetDeadline(deadline);
  while (true) {
    auto conn = tcp_->Accept();
    if (!conn) return base::Fail(conn.error());
    auto stream = secure(std::move(*conn));
    if (stream) return stream;
  }
}

base::Result<std::unique_ptr<transport::StreamConn>> StreamListener::secure(
    std::unique_ptr<transport::TCPConn> conn) {
  if (!tls_) return std::unique_ptr<transport::StreamConn>(std::move(conn));
  auto session = tls_->Wrap(std::move(conn));
  if (!session) return base::Fail(session.error());
  (*session)->SetDeadline(std::chrono::steady_clock::now() + streamListenerHandshakeTimeout);
  if (base::Error err = (*session)->Handshake()) return base::Fail(err);
  (*session)->SetDeadline(transport::kNoDeadline);
  return std::unique_ptr<transport::StreamConn>(std::move(*session));
}

void StreamListener::ServeTunnel(TunnelServer& server, transport::CellOptions cells) {
  std::lock_guard lock(mu_);
  threads_.emplace_back([this, &server, cells] {
    while (true) {
      auto conn = tcp_->Accept();
      if (!conn) return;
      // The TLS handshake runs apart from the accept loop, so a client that
      // stalls it does not hold up the next one.
      std::lock_guard lock(mu_);
      threads_.emplace_back([this, &server, cells, raw = std::move(*conn)]() mutable {
        auto stream = secure(std::move(raw));
        if (!stream) return;
        server.Serve(std::shared_ptr<transport::PacketConn>(transport::NewCellConnWithOptions(std::move(*stream), cells)));
      });
    }
  });
}

void StreamListener::Close() {
  tcp_->Close();
  while (true) {
    std::vector<std::jthread> threads;
    {
      std::lock_guard lock(mu_);
      threads.swap(threads_);
    }
    if (threads.empty()) return;
    threads.clear();
  }
}

}  // namespace tamrel::testpeers
