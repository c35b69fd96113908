#include "testpeers/server/listeners.h"

#include "testpeers/carriers.h"
#include "testpeers/quic_listener.h"
#include "testpeers/stream_listener.h"
#include "testpeers/ws_listener.h"
#include "transport/cells/cell_conn.h"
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
  for (const std::unique_ptr<CarrierListener>& listener : streams_) listener->Close();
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
  CarrierListener& serving = *streams_.emplace_back(std::move(*listener));
  // Clients that fail their carrier's handshake are passed over unlogged.
  serving.ServeTunnel(server_, Carrier(on.carrier).cells,
                      [this, carrier = on.carrier](std::shared_ptr<transport::CellConn> conn) {
                        return Logged(std::move(conn), carrier);
                      });
  return {};
}

base::Result<std::unique_ptr<CarrierListener>> Listeners::Listen(const ListenOn& on, const ServerFlags& flags) {
  if (on.carrier == "tcp") return AsCarrierListener(StreamListener::Listen(on.at));
  if (on.carrier == "ws") return AsCarrierListener(WSListener::Listen(on.at));
  // QUIC's clients check no certificate, so without one given its
  // listener's own self-signed one serves.
  if (on.carrier == "quic") {
    return AsCarrierListener(QuicListener::Listen(
        on.at, {.certificateName = flags.names.front(), .certFile = flags.certFile, .keyFile = flags.keyFile}));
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

std::shared_ptr<transport::PacketConn> Listeners::Logged(std::shared_ptr<transport::CellConn> conn,
                                                        const std::string& carrier) {
  const base::AddrPort client = conn->RemoteAddr();
  events_.Log().Linef("connect {} {}", carrier, client.String());
  return std::make_shared<LoggedCellConn>(std::move(conn), carrier, client, events_);
}

}  // namespace tamrel::testpeers::server
