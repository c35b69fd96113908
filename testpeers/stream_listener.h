// The TCP and TLS test peers of the stream carriers: a loopback listener
// whose clients' streams are handed on as they are, or once the TLS
// handshake is done.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "base/netip.h"
#include "testpeers/carrier_listener.h"
#include "testpeers/stream_tls.h"
#include "transport/conn/tcp.h"

namespace tamrel::testpeers {

// Time a client gets to complete the TLS handshake.
inline constexpr std::chrono::seconds streamListenerHandshakeTimeout{5};

struct StreamListenerOptions {
  // A TLS listener when set; plain TCP otherwise.
  std::optional<TLSServerOptions> tls;
};

class StreamListener : public CarrierListener {
 public:
  static base::Result<std::unique_ptr<StreamListener>> Listen(const base::AddrPort& local,
                                                              StreamListenerOptions options = {});
  ~StreamListener() override;  // Close

  base::AddrPort Addr() const override { return addr_; }

 protected:
  // The listening socket and, for TLS, the server context, as Listen makes
  // them for this listener and for those built on it.
  struct Parts {
    std::unique_ptr<transport::TCPListener> tcp;
    std::shared_ptr<TLSServerContext> tls;
  };
  static base::Result<Parts> Open(const base::AddrPort& local, const StreamListenerOptions& options);
  explicit StreamListener(Parts parts);

  // An accepted client, with the TLS handshake (bounded by
  // streamListenerHandshakeTimeout) still to run on a TLS listener.
  base::Result<Handshake> NextArrival(base::SteadyTime deadline) override;
  void StopArrivals() override;

 private:
  base::Result<std::unique_ptr<transport::StreamConn>> secure(std::unique_ptr<transport::TCPConn> conn) const;

  const std::unique_ptr<transport::TCPListener> tcp_;
  const std::shared_ptr<TLSServerContext> tls_;
  const base::AddrPort addr_;
};

}  // namespace tamrel::testpeers
