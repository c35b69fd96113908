// The TCP and TLS test peers of the stream carriers: a loopback listener
// whose clients' streams are handed on as they are, or once the TLS
// handshake is done; or both on one port, told apart by the first byte.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "base/netip.h"
#include "testpeers/carrier_listener.h"
#include "testpeers/stream_tls.h"
#include "transport/conn/tcp.h"

namespace tamrel::testpeers {

// Time a client gets to complete the TLS handshake, and on a listener that
// serves both, to send its first byte.
inline constexpr std::chrono::seconds streamListenerHandshakeTimeout{5};

// The first byte of a TLS client's stream: a handshake record. No cell
// begins with it.
inline constexpr std::uint8_t tlsHandshakeRecordType = 0x16;

struct StreamListenerOptions {
  // A TLS listener when set; plain TCP otherwise.
  std::optional<TLSServerOptions> tls;
  // With tls: serve TLS only to clients whose first byte begins a TLS
  // handshake record, and plain streams to the others.
  bool plainToo = false;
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
    bool plainToo = false;
  };
  static base::Result<Parts> Open(const base::AddrPort& local, const StreamListenerOptions& options);
  explicit StreamListener(Parts parts);

  // An accepted client, with the TLS handshake (bounded by
  // streamListenerHandshakeTimeout) still to run on a TLS listener.
  base::Result<Handshake> NextArrival(base::SteadyTime deadline) override;
  void StopArrivals() override;

 private:
  base::Result<std::unique_ptr<transport::StreamConn>> secure(std::unique_ptr<transport::StreamConn> conn) const;
  // The client's stream as TLS or plain, by its first byte.
  base::Result<std::unique_ptr<transport::StreamConn>> sniff(std::unique_ptr<transport::TCPConn> conn) const;

  const std::unique_ptr<transport::TCPListener> tcp_;
  const std::shared_ptr<TLSServerContext> tls_;
  const bool plainToo_;
  const base::AddrPort addr_;
};

}  // namespace tamrel::testpeers
