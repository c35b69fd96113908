#include "testpeers/server/listeners.h"

#include "testpeers/carriers.h"
#include "testpeers/quic_listener.h"
#include "testpeers/stream_listener.h"
#include "testpeers/ws_listener.h"
#include "transport/cells/cell_conn.h"
#include "transport/conn/errors.h"
#include "transport/conn/udp.h"

namespace tamrel::testpeers::server {

namespace {

template <typename Listener>
base::Result<std::unique_ptr<CarrierListener>> AsCarrierListener(base::Result<std::unique_ptr<Listener>> made) {
  if (!made) return base::Fail(made.error());
  return std::unique_ptr<CarrierListener>(std::move(*made));
}

}  // namespace

base::Result<std::unique_ptr<Listeners>> Listeners::Start(const ServerFlags& flags, TunnelServer& server,
                                                          SessionEvents& events) {
  std::unique_ptr<Listeners> listeners(new Listeners(server, events));
  for (const ListenOn& on : flags.listeners) {
    base::Error err = on.carrier == "udp" ? listeners->ServeUDP(on.at) : listeners->ServeStream(on, flags);
    if (err) return base::Fail(base::Wrap(err, fmt::format("listen {} {}", on.carrier, on.at.String())));
  }
  return listeners;
}

Listeners::~Listeners() { Close(); }

void Listeners::Close() {
  for (Stream& stream : streams_) {
    stream.listener->Close();
    if (stream.accepting.joinable()) stream.accepting.join();
  }
  streams_.clear();
}

base::Error Listeners::ServeUDP(const base::AddrPort& at) {
  auto udp = transport::ListenUDP(at);
  if (!udp) return udp.error();
  events_.Log().Linef("listening udp {}", (*udp)->LocalAddr().String());
  server_.Serve(std::make_shared<LoggedConn>(std::shared_ptr<transport::UDPConn>(std::move(*udp)), "udp", events_));
  return {};
}

base::Error Listeners::ServeStream(const ListenOn& on, const ServerFlags& flags) {
  auto listener = Listen(on, flags);
  if (!listener) return listener.error();
  events_.Log().Linef("listening {} {}", on.carrier, (*listener)->Addr().String());
  Stream& stream = streams_.emplace_back(Stream{.listener = std::move(*listener), .accepting = {}});
  stream.accepting = std::jthread([this, &listener = *stream.listener, carrier = on.carrier] {
    AcceptLoop(listener, carrier);
  });
  return {};
}

base::Result<std::unique_ptr<CarrierListener>> Listeners::Listen(const ListenOn& on, const ServerFlags& flags) {
  if (on.carrier == "tcp") return AsCarrierListener(StreamListener::Listen(on.at));
  if (on.carrier == "ws") return AsCarrierListener(WSListener::Listen(on.at));
  // QUIC's clients check no certificate, so its listener's own self-signed
  // one serves.
  if (on.carrier == "quic") {
    return AsCarrierListener(QuicListener::Listen(on.at, {.certificateName = flags.names.front()}));
  }
  auto tls = TLSOptions(flags);
  if (!tls) return base::Fail(tls.error());
  if (on.carrier == "tls") return AsCarrierListener(StreamListener::Listen(on.at, {.tls = std::move(*tls)}));
  return AsCarrierListener(WSListener::Listen(on.at, {.tls = std::move(*tls)}));
}

base::Result<TLSServerOptions> Listeners::TLSOptions(const ServerFlags& flags) {
  if (!flags.certFile.empty()) return TLSServerOptions{.certFile = flags.certFile, .keyFile = flags.keyFile};
  if (!madeCertificates_) {
    auto made = TestCertificates::Make(flags.names);
    if (!made) return base::Fail(made.error());
    madeCertificates_.emplace(std::move(*made));
    events_.Log().Linef("authority {}", madeCertificates_->CAFile());
  }
  return TLSServerOptions{.certFile = madeCertificates_->CertFile(), .keyFile = madeCertificates_->KeyFile()};
}

void Listeners::AcceptLoop(CarrierListener& listener, const std::string& carrier) {
  const transport::CellOptions cells = Carrier(carrier).cells;
  // Clients that fail their carrier's handshake are passed over inside
  // Accept; it fails only once the listener is closed.
  for (;;) {
    auto stream = listener.Accept(transport::kNoDeadline);
    if (!stream) return;
    const base::AddrPort client = (*stream)->RemoteAddr();
    events_.Log().Linef("connect {} {}", carrier, client.String());
    std::shared_ptr<transport::CellConn> cells_conn = transport::NewCellConnWithOptions(std::move(*stream), cells);
    server_.Serve(std::make_shared<LoggedCellConn>(std::move(cells_conn), carrier, client, events_));
  }
}

}  // namespace tamrel::testpeers::server
