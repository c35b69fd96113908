#include "testpeers/stream_listener.h"

#include <optional>

#include "transport/conn/errors.h"

namespace tamrel::testpeers {

namespace {

const base::Error ErrPlainTooWithoutTLS =
    base::NewError("tamrel/testing: a listener serving plain streams too needs TLS options");

// A stream whose first byte was read already to tell TLS from plain; it
// gives that byte back before reading on.
class SniffedStream final : public transport::StreamConn {
 public:
  SniffedStream(std::unique_ptr<transport::StreamConn> inner, std::uint8_t first)
      : inner_(std::move(inner)), first_(first) {}

  base::Result<std::size_t> Read(transport::MutableBytes buffer) override {
    if (!first_ || buffer.empty()) return inner_->Read(buffer);
    buffer[0] = *first_;
    first_.reset();
    return 1;
  }
  base::Result<std::size_t> Write(transport::ConstBytes data) override { return inner_->Write(data); }
  base::Result<std::size_t> WriteVectored(std::span<const transport::ConstBytes> buffers) override {
    return inner_->WriteVectored(buffers);
  }
  base::Error SetReadDeadline(base::SteadyTime deadline) override { return inner_->SetReadDeadline(deadline); }
  base::Error SetWriteDeadline(base::SteadyTime deadline) override { return inner_->SetWriteDeadline(deadline); }
  base::Error Close() override { return inner_->Close(); }
  base::AddrPort LocalAddr() const override { return inner_->LocalAddr(); }
  base::AddrPort RemoteAddr() const override { return inner_->RemoteAddr(); }

 private:
  const std::unique_ptr<transport::StreamConn> inner_;
  std::optional<std::uint8_t> first_;  // only Read touches it, one reader at a time
};

}  // namespace

base::Result<StreamListener::Parts> StreamListener::Open(const base::AddrPort& local,
                                                         const StreamListenerOptions& options) {
  if (options.plainToo && !options.tls) return base::Fail(ErrPlainTooWithoutTLS);
  Parts parts;
  parts.plainToo = options.plainToo;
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
    : tcp_(std::move(parts.tcp)), tls_(std::move(parts.tls)), plainToo_(parts.plainToo), addr_(tcp_->Addr()) {}

StreamListener::~StreamListener() { Close(); }

base::Result<CarrierListener::Handshake> StreamListener::NextArrival(base::SteadyTime deadline) {
  if (base::Error err = tcp_->SetDeadline(deadline)) return base::Fail(err);
  auto conn = tcp_->Accept();
  if (!conn) return base::Fail(conn.error());
  return Handshake([this, conn = std::move(*conn)](base::SteadyTime) mutable {
    return plainToo_ ? sniff(std::move(conn)) : secure(std::move(conn));
  });
}

base::Result<std::unique_ptr<transport::StreamConn>> StreamListener::sniff(
    std::unique_ptr<transport::TCPConn> conn) const {
  if (base::Error err = conn->SetReadDeadline(std::chrono::steady_clock::now() + streamListenerHandshakeTimeout)) {
    return base::Fail(err);
  }
  std::uint8_t first = 0;
  auto read = conn->Read(transport::MutableBytes(&first, 1));
  if (!read) return base::Fail(read.error());
  if (base::Error err = conn->SetReadDeadline(transport::kNoDeadline)) return base::Fail(err);
  auto sniffed = std::make_unique<SniffedStream>(std::move(conn), first);
  if (first != tlsHandshakeRecordType) return std::unique_ptr<transport::StreamConn>(std::move(sniffed));
  return secure(std::move(sniffed));
}

base::Result<std::unique_ptr<transport::StreamConn>> StreamListener::secure(
    std::unique_ptr<transport::StreamConn> conn) const {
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
