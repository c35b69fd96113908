// The carriers' listeners the flags ask for, in front of one tunnel server:
// the UDP socket served as it is, and each stream carrier's listener taking
// its clients through the carrier's handshake, each on a thread of its own,
// and handing their cell connections to the server. Each prints its
// "listening" line once it listens, with the port the system gave.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "base/error.h"
#include "testpeers/carrier_listener.h"
#include "testpeers/server/flags.h"
#include "testpeers/server/session_events.h"
#include "testpeers/stream_certs.h"
#include "testpeers/stream_tls.h"
#include "testpeers/tunnel_server.h"

namespace tamrel::testpeers::server {

class Listeners {
 public:
  static base::Result<std::unique_ptr<Listeners>> Start(const ServerFlags& flags, TunnelServer& server,
                                                        SessionEvents& events);
  ~Listeners();  // Close
  Listeners(const Listeners&) = delete;
  Listeners& operator=(const Listeners&) = delete;

  // Stops taking clients and joins the threads; run it after the server has
  // stopped, which closes what was served. Safe to call again.
  void Close();

 private:
  Listeners(TunnelServer& server, SessionEvents& events) : server_(server), events_(events) {}
  base::Error ServeUDP(const base::AddrPort& at);
  base::Error ServeStream(const ListenOn& on, const ServerFlags& flags);
  base::Result<std::unique_ptr<CarrierListener>> Listen(const ListenOn& on, const ServerFlags& flags);
  base::Result<TLSServerOptions> TLSOptions(const ServerFlags& flags);
  // A client through its carrier's handshake, logged and as the server serves it.
  std::shared_ptr<transport::PacketConn> Logged(std::shared_ptr<transport::CellConn> conn, const std::string& carrier);

  TunnelServer& server_;
  SessionEvents& events_;
  // Made on first use when no certificate was given; lives as long as the
  // listeners that use it.
  std::optional<TestCertificates> madeCertificates_;
  std::vector<std::unique_ptr<CarrierListener>> streams_;
};

}  // namespace tamrel::testpeers::server
