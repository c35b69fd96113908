/*
 * Ties each carrier name to a way to listen on loopback, a way to dial that listener and the cell
 * options for the connection. DialThroughCarrier looks the name up, starts the listener, sets it
 * serving the tunnel server, dials the address it got and lays cells over the stream. The TLS and
 * WSS listeners share one set of certificates, kept for the life of the process, and the WSS dial
 * takes its CA from the same set. Failures are handed back as results, but an unknown name aborts.
 */
#include "testpeers/carriers.h"

#include <fmt/format.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testpeers/quic_listener.h"
#include "testpeers/stream_certs.h"
#include "testpeers/stream_listener.h"
#include "testpeers/ws_listener.h"
#include "transport/conn/errors.h"
#include "transport/conn/tcp.h"
#include "transport/quic/quic_conn.h"
#include "transport/tls/tls_client.h"
#include "transport/ws/ws_dial.h"

namespace tamrel::testpeers {

namespace {

// The TLS carrier's server name.
constexpr std::string_view kTLSName = "tunnel.test";

// The static keeps the result of the one Make call, a failure included: later calls get the same
// error and do not try again.
const base::Result<TestCertificates>& CarrierCertificates() {
  static const auto certs = TestCertificates::Make({std::string(kTLSName), std::string(wssTestName)});
  return certs;
}

using StreamResult = base::Result<std::unique_ptr<transport::StreamConn>>;
using ListenerResult = base::Result<std::unique_ptr<CarrierListener>>;

template <typename Conn>
StreamResult AsStream(base::Result<std::unique_ptr<Conn>> conn) {
  if (!conn) return base::Fail(conn.error());
  return std::unique_ptr<transport::StreamConn>(std::move(*conn));
}

template <typename Listener>
ListenerResult AsListener(base::Result<std::unique_ptr<Listener>> made) {
  if (!made) return base::Fail(made.error());
  return std::unique_ptr<CarrierListener>(std::move(*made));
}

template <typename Listener>
ListenerResult ListenClear() {
  return AsListener(Listener::Listen(carrierLoopback));
}

template <typename Listener>
ListenerResult ListenTLS() {
  auto tls = CarrierServerTLS();
  if (!tls) return base::Fail(tls.error());
  return AsListener(Listener::Listen(carrierLoopback, {.tls = std::move(*tls)}));
}

StreamResult DialTCP(const base::AddrPort& at) {
  return AsStream(transport::DialTCPWithOptions(at.String(), carrierDialTimeout));
}

// The connect and the handshake are each given carrierDialTimeout in full, so the two together may
// take 20 s, not 10.
StreamResult DialTLS(const base::AddrPort& at) {
  auto tcp = transport::DialTCPWithOptions(at.String(), carrierDialTimeout);
  if (!tcp) return base::Fail(tcp.error());
  return BrowserLikeTLSOver(std::move(*tcp), carrierDialTimeout);
}

StreamResult DialWS(const base::AddrPort& at) {
  return AsStream(transport::DialWSWithOptions(at.String(), "/", carrierDialTimeout));
}

StreamResult DialWSS(const base::AddrPort& at) {
  const auto& certs = CarrierCertificates();
  if (!certs) return base::Fail(certs.error());
  // A named local, so that it lives until the dial below has returned.
  TrustedCA trust(certs->CAFile());
  // The dial is by name and takes only the port from the listener's address; LookupWSSTestName is
  // passed to resolve the name.
  return AsStream(
      transport::DialWSSWithLookup(fmt::format("{}:{}", wssTestName, at.Port()), carrierDialTimeout, LookupWSSTestName));
}

StreamResult DialQUIC(const base::AddrPort& at) {
  return AsStream(transport::DialQUICWithOptions(at.String(), kTLSName, carrierDialTimeout));
}

// The TCP carrier batches its cells; the others send them one at a time
// through the record shaper.
constexpr transport::CellOptions kBatchedCells{.BatchWrites = true, .RecordShape = false};
constexpr transport::CellOptions kShapedCells{.BatchWrites = false, .RecordShape = true};

// Made on first use, so that a static table of another file may look one up
// before the statics of this file are made.
const std::vector<CarrierSetup>& AllCarriers() {
  static const std::vector<CarrierSetup> carriers = {
      {.name = "tcp", .listen = ListenClear<StreamListener>, .dial = DialTCP, .cells = kBatchedCells},
      {.name = "tls", .listen = ListenTLS<StreamListener>, .dial = DialTLS, .cells = kShapedCells},
      {.name = "ws", .listen = ListenClear<WSListener>, .dial = DialWS, .cells = kShapedCells},
      {.name = "wss", .listen = ListenTLS<WSListener>, .dial = DialWSS, .cells = kShapedCells},
      {.name = "quic", .listen = ListenClear<QuicListener>, .dial = DialQUIC, .cells = kShapedCells},
  };
  return carriers;
}

}  // namespace

// Names are compared by content. The reference points into the static table, which is not changed
// after it is made, so callers may keep it.
const CarrierSetup& Carrier(std::string_view name) {
  for (const CarrierSetup& carrier : AllCarriers()) {
    if (carrier.name == name) return carrier;
  }
  std::abort();
}

base::Result<TLSServerOptions> CarrierServerTLS() {
  const auto& certs = CarrierCertificates();
  if (!certs) return base::Fail(certs.error());
  return TLSServerOptions{.certFile = certs->CertFile(), .keyFile = certs->KeyFile()};
}

base::Result<std::unique_ptr<transport::StreamConn>> BrowserLikeTLSOver(std::unique_ptr<transport::StreamConn> stream,
                                                                        std::chrono::nanoseconds timeout) {
  auto tls = transport::NewBrowserLikeTLSClient(std::move(stream), kTLSName);
  if (!tls) return base::Fail(tls.error());
  // The deadline is a point in time, not a span, so it is lifted after the handshake; left in
  // place, it would cut off the stream once timeout had passed.
  if (base::Error err = (*tls)->SetDeadline(std::chrono::steady_clock::now() + timeout)) return base::Fail(err);
  if (base::Error err = (*tls)->Handshake()) return base::Fail(err);
  if (base::Error err = (*tls)->SetDeadline(transport::kNoDeadline)) return base::Fail(err);
  return std::unique_ptr<transport::StreamConn>(std::move(*tls));
}

base::Result<CarrierPath> DialThroughCarrier(TunnelServer& server, std::string_view name) {
  const CarrierSetup& carrier = Carrier(name);
  auto listener = carrier.listen();
  if (!listener) return base::Fail(listener.error());
  (*listener)->ServeTunnel(server, carrier.cells);
  // carrierLoopback asks for port 0, so the port to dial is known only from the running listener.
  const base::AddrPort at = (*listener)->Addr();
  auto stream = carrier.dial(at);
  if (!stream) return base::Fail(stream.error());
  // Both ends get the same carrier.cells. The listener moves into the path, as it would otherwise
  // be destroyed on return.
  return CarrierPath{transport::NewCellConnWithOptions(std::move(*stream), carrier.cells), at, std::move(*listener)};
}

}  // namespace tamrel::testpeers
